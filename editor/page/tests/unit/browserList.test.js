import { describe, test, expect } from 'vitest';
import { layoutList, moveIndex, makeWheelStepper, wheelPixels } from '../../src/browser/listLayout.js';

const items = (n, p = 'x') => Array.from({ length: n }, (_, i) => ({ path: `${p}${i}` }));
// Three columns of 10 items each, rows aligned.
const threeColumns = () => ({ order: Array.from({ length: 30 }, (_, i) => ({ index: i, col: Math.floor(i / 10), row: (i % 10) * 2 })) });

describe('list layout and keys', () => {
  test('headers stay with their first item; items flow down columns', () => {
    const { cells, columns } = layoutList([{ key: 'a', items: items(10, 'a') }, { key: 'b', items: items(2, 'b') }], 25);
    const header = cells.find((c) => c.key === 'h:b');
    expect([header.col, header.row, cells.find((c) => c.key === 'b0').col]).toEqual([1, 0, 1]);
    expect(columns).toBe(2);
    const flow = layoutList([{ key: 'g', items: items(30) }], 25).order;
    expect([flow[9].col, flow[10].col, flow[10].row, flow[21].col, flow[22].col]).toEqual([0, 1, 0, 1, 2]);
  });

  test.each([
    ['ArrowDown on the last item stays', 'ArrowDown', 29, null],
    ['ArrowUp on the first stays', 'ArrowUp', 0, null],
    ['PageDown moves by 20', 'PageDown', 3, 23],
    ['PageDown clamps to the last', 'PageDown', 15, 29],
    ['PageUp clamps to the first', 'PageUp', 15, 0],
    ['Home', 'Home', 12, 0],
    ['End', 'End', 12, 29],
    ['no selection: forward goes to the first', 'ArrowDown', -1, 0],
    ['no selection: backward goes to the last', 'ArrowUp', -1, 29],
    ['ArrowRight from item 4 of column 1 goes to item 4 of column 2', 'ArrowRight', 3, 13],
    ['ArrowLeft from item 4 of column 3 goes to item 4 of column 2', 'ArrowLeft', 23, 13],
    ['ArrowRight in the last column goes to the last item', 'ArrowRight', 21, 29],
    ['ArrowLeft in the first column goes to the first item', 'ArrowLeft', 5, 0],
  ])('%s', (_, key, from, want) => expect(moveIndex(key, threeColumns().order, from)).toBe(want));

  test('End on an empty list does nothing', () => expect(moveIndex('End', [], -1)).toBeNull());
});

describe('wheel column steps', () => {
  test.each([
    ['3 lines (48 px) move one column', [[3, 1, 0]], [1]],
    ['two 20 px deltas within 400 ms move one column', [[20, 0, 0], [20, 0, 300]], [0, 1]],
    ['the same two 500 ms apart do not', [[20, 0, 0], [20, 0, 500]], [0, 0]],
    ['upwards moves back', [[-120, 0, 0]], [-1]],
  ])('%s', (_, events, want) => {
    const w = makeWheelStepper();
    expect(events.map(([dy, mode, at]) => w.push(wheelPixels({ deltaY: dy, deltaMode: mode }, 300), at).steps)).toEqual(want);
  });
});
