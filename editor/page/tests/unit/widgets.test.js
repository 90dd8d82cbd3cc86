import { describe, test, expect } from 'vitest';
import { layoutToReal, layoutToNormalized, layoutText, layoutRangeLabel, layoutDefault } from '../../src/model/effectKnob.js';
import { shownPosition } from '../../src/widgets/OptionSelector.jsx';
import { sliderStep, sliderWidth, thumbHeight } from '../../src/widgets/ParamSlider.jsx';
import { patchVolumeText } from '../../src/widgets/ParamKnob.jsx';
import { WheelGestures, WHEEL_GESTURE_GAP_MS } from '../../src/widgets/common.js';

const delayTime = { label: 'Time', unit: 'ms', min: 1, max: 2000, precision: 0, curve: 'log', defaultValue: 0.7707 };
const ratio = { label: 'Ratio', unit: ':1', min: 1, max: 20, precision: 1, curve: 'square' };
const lowGain = { label: 'Low\nGain', unit: 'dB', min: -36, max: 12, precision: 1, bipolarCenter: 0 };
const width = { label: 'Width', unit: '%', min: 0, max: 200, precision: 0, bipolarCenter: 100 };
const mode = { label: 'Mode', enumOptions: ['Hall', 'Plate', 'Room'] };

describe('effect knob layouts', () => {
  test.each([
    ['Delay Time 12 ms', delayTime, 12, '12 ms'],
    ['a Ratio of 4', ratio, 4, '4.0 :1'],
    ['Low Gain below the centre', lowGain, -18, '-18.0 dB'],
    ['Low Gain above the centre', lowGain, 6, '6.0 dB'],
    ['Width at the centre', width, 100, '100 %'],
    ['a selector choice', mode, 2, 'Room'],
  ])('%s: real and normalised round trip, text', (_, layout, real, text) => {
    const v = layoutToNormalized(layout, real);
    expect(layoutToReal(layout, v)).toBeCloseTo(real, 9);
    expect(layoutText(layout, v)).toBe(text);
  });
  test('bipolar halves map to each side of the centre; log below a positive minimum falls back to linear', () => {
    expect(layoutToNormalized(lowGain, 0)).toBe(0.5);
    expect(layoutToNormalized(lowGain, -36)).toBe(0);
    expect(layoutToNormalized(lowGain, 99)).toBe(1);
    expect(layoutToNormalized({ min: 0, max: 10, curve: 'log' }, 5)).toBe(0.5);
    expect(layoutToNormalized({ min: 3, max: 3 }, 3)).toBe(0);
    expect(layoutToNormalized({ enumOptions: ['Only'] }, 0)).toBe(0);
  });
  test('range labels and defaults', () => {
    expect(layoutRangeLabel(delayTime)).toBe('1..2000 ms');
    expect(layoutRangeLabel(lowGain)).toBe('-36..+12 dB');
    expect(layoutRangeLabel({ min: 0.05, max: 6, unit: 'Hz' })).toBe('0.05..6 Hz');
    expect(layoutDefault(delayTime)).toBe(0.7707);
    expect(layoutDefault(mode)).toBe(0);
  });
});

describe('selector, slider and Patch Volume helpers', () => {
  test.each([
    [0.5, 7, undefined, 3],
    [1, 7, [6, 5, 4, 3, 2, 1, 0], 0],
    [0, 2, [1, 0], 1],
    [0.4, 2, undefined, 0],
  ])('value %f of %i options (order %j) shows position %i', (v, n, order, p) => {
    expect(shownPosition(v, n, order)).toBe(p);
  });
  test('slider step, width and thumb follow quantise steps and the UI scale', () => {
    expect(sliderStep(4)).toBeCloseTo(1 / 3, 12);
    expect(sliderStep(undefined)).toBe(0.001);
    expect(sliderWidth(24, 1.4)).toBe(34);
    expect(sliderWidth(24, -1, 20)).toBe(20);
    expect([thumbHeight(-1), thumbHeight(0), thumbHeight(1), thumbHeight(5)]).toEqual([18, 18, 26, 26]);
  });
  test('Patch Volume reads sign, one decimal and dB', () => {
    const schema = { min: -24, max: 24 };
    expect(patchVolumeText(0.5, schema)).toBe('+0.0 dB');
    expect(patchVolumeText(0.25, schema)).toBe('-12.0 dB');
    expect(patchVolumeText(1, schema)).toBe('+24.0 dB');
  });
});

describe('wheel gestures', () => {
  const knob = { name: 'OP2 Coarse' };
  const slider = { name: 'OP3 Level' };
  test.each([
    // [what, events as [control under the pointer, time ms], owners expected]
    ['a gesture that starts on the page keeps scrolling as controls pass under it',
      [[null, 0], [knob, 100], [slider, 550], [knob, 1000]], [null, null, null, null]],
    ['a gesture that starts over a control turns only that one',
      [[knob, 0], [knob, 80], [slider, 160], [null, 240]], [knob, knob, knob, knob]],
    ['after a pause the next gesture belongs to what it starts over',
      [[null, 0], [knob, 100], [knob, 600], [null, 700], [slider, 1200]], [null, null, knob, knob, slider]],
  ])('%s', (_, events, owners) => {
    const g = new WheelGestures(WHEEL_GESTURE_GAP_MS);
    expect(events.map(([control, t]) => g.note(control, t))).toEqual(owners);
  });
});
