import { describe, expect, it } from 'vitest';
import { keptRecords, notAskedNote, noteHeadline, readPriceOutcome, refreshResult } from './priceOutcome.js';

const record = (type_id, extra = {}) => ({ type_id, buy_max: 5, sell_min: 6, order_count: 3, fetched_at: 1700000000, ...extra });
const zero = (type_id) => record(type_id, { buy_max: 0, sell_min: 0, order_count: 0, fetched_at: 0 });
const NOTE = '游戏 API 市场接口（http://127.0.0.1:9/latest）不可用（HTTP 503）：2 种物品未取到新价格，请稍后再试\n详情：市场接口不可用（HTTP 503）';

describe('price outcome', () => {
  it('counts what came and what failed among the requested types, and words the refresh by it', () => {
    const cases = [
      { name: 'an answer without its outcome: nothing failed', answer: [record(34), record(35)],
        said: { info: '已刷新 2 个自选物品行情', warn: '' } },
      { name: 'the market answered, one type has no price: not a failure', answer: { prices: [record(34)], failed: [], no_price: [35], market_note: null },
        said: { info: '已刷新 2 个自选物品行情', warn: '' } },
      { name: 'one of two failed', answer: { prices: [record(34), zero(35)], failed: [35], no_price: [], market_note: NOTE },
        said: { info: '', warn: '仅刷新 1 个自选物品行情，1 个未取到新价格 · 游戏 API 市场接口（http://127.0.0.1:9/latest）不可用（HTTP 503）：2 种物品未取到新价格，请稍后再试' } },
      { name: 'both failed', answer: { prices: [zero(34), zero(35)], failed: [34, 35, 99], no_price: [], market_note: NOTE },
        said: { info: '', warn: '未取到新价格（2 个全部失败） · 游戏 API 市场接口（http://127.0.0.1:9/latest）不可用（HTTP 503）：2 种物品未取到新价格，请稍后再试' } },
      { name: 'failed without a note', answer: { prices: [zero(34), zero(35)], failed: [34, 35], no_price: [], market_note: null },
        said: { info: '', warn: '未取到新价格（2 个全部失败） · 市场服务未返回价格' } },
      // The cache answered without asking while the market failed when last asked: no 已刷新 for it.
      { name: 'cached while the market fails', answer: { prices: [record(34), record(35)], failed: [], no_price: [], market_note: null,
        cached_count: 2, cached_at: 1700000000, cache_note: '2 种物品的价格来自本地缓存（最早 3 分钟前取得），本次未询问市场服务；上次询问时（1 分钟前）游戏 API 市场接口（x）不可用（HTTP 503）' },
        said: { info: '', warn: '未向市场服务刷新 · 2 种物品的价格来自本地缓存（最早 3 分钟前取得），本次未询问市场服务；上次询问时（1 分钟前）游戏 API 市场接口（x）不可用（HTTP 503）' } },
    ];
    for (const c of cases) {
      const outcome = readPriceOutcome(c.answer, [34, 35, 34]);
      expect(outcome.total, c.name).toBe(2);
      expect(refreshResult(outcome, '个自选物品行情'), c.name).toEqual(c.said);
    }
  });

  it('drops the zero stand-in of a failed type but keeps its cached price of any age', () => {
    const outcome = readPriceOutcome({ prices: [record(34), zero(35), record(36, { fetched_at: 1600000000 })], failed: [35, 36], market_note: NOTE }, [34, 35, 36]);
    expect(keptRecords(outcome).map((r) => r.type_id)).toEqual([34, 36]);
  });

  it('shows the first line of a note, without its details', () => {
    expect(noteHeadline(NOTE)).toBe('游戏 API 市场接口（http://127.0.0.1:9/latest）不可用（HTTP 503）：2 种物品未取到新价格，请稍后再试');
    expect(noteHeadline(null)).toBe('');
  });
  it('says when the market was last asked for a type it had no orders for and was not asked again', () => {
    const now = 1_700_000_000_000;
    const outcome = readPriceOutcome({ prices: [], failed: [], no_price: [34], no_price_not_asked: [34], no_price_asked_at: now / 1000 - 300 }, [34]);
    expect(notAskedNote(outcome, now)).toBe('1 个物品市场 5 分钟前答无订单，本次未再询问（刷新行情会再问）');
    expect(refreshResult(outcome, '个自选物品行情').info).toMatch(/^已刷新 1 个自选物品行情 · 1 个物品市场 .*答无订单/);
    const asked = readPriceOutcome({ prices: [], failed: [], no_price: [34], no_price_not_asked: [], no_price_asked_at: null }, [34]);
    expect(notAskedNote(asked, now)).toBe('');
    expect(refreshResult(asked, '个自选物品行情')).toEqual({ info: '已刷新 1 个自选物品行情', warn: '' });
  });
});
