// The page sweep on 晨曦, whose market gives statistics per side.
import { sweepServer } from '../page_sweep.mjs';

await sweepServer('serenity');
