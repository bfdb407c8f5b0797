// What every failed calculation becomes: the page shows one note for a ship it cannot calculate, whatever
// the engine said.
export const UNSUPPORTED_FIT_MESSAGE = '该舰船暂无可用的装配数据';

export class UnsupportedFitError extends Error {
  constructor(message = UNSUPPORTED_FIT_MESSAGE) {
    super(message);
    this.name = 'UnsupportedFitError';
  }
}
