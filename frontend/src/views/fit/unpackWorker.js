// Unpacks a packed engine data file off the page's thread as its bytes arrive, and hands the decoded pieces
// back in one message at the end: the page's thread stays free for the engine module compiling meanwhile.
self.onmessage = async ({ data: { body } }) => {
  try {
    const reader = body.pipeThrough(new DecompressionStream('gzip')).getReader();
    const pieces = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pieces.push(value);
    }
    self.postMessage({ pieces }, [...new Set(pieces.map((piece) => piece.buffer))]);
  } catch {
    self.postMessage({ failed: true });
  }
};
