// A plain-text file for the user. In a browser the page downloads it itself; the desktop web view has no
// download handling, so there the back end writes it into the user's download folder.
import { saveDownload } from '../../api/commands.js';

export function inDesktopWindow() {
  return typeof window !== 'undefined' && !!window.__ORVELLE__;
}

export async function saveTextFile(fileName, text) {
  if (inDesktopWindow()) return saveDownload(fileName, text);
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  try {
    const a = document.createElement('a');
    a.href = url;
    a.download = fileName;
    document.body.appendChild(a);
    a.click();
    a.remove();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
  return fileName;
}
