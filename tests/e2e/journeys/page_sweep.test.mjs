// The page sweep on 宁静, whose market gives order books.
import { sweepServer } from '../page_sweep.mjs';

await sweepServer('tranquility');
