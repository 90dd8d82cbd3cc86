// Help texts: per language a full name, paragraphs and optional modes.
export const HELP_KEYS = {
  masterTune: {
    en: { name: 'Master Tune', paragraphs: ['Shifts the pitch of every voice in 127 fine steps, like the **MASTER TUNE** of the TX81Z utility menu.', 'The range is `-64` to `+63`; `0` is A4 = 440 Hz.'] },
    ja: { name: 'マスターチューン', paragraphs: ['TX81Z のユーティリティにある **MASTER TUNE** と同じく、全ボイスのピッチを 127 段階で微調整します。', '範囲は `-64`〜`+63` で、`0` が A4 = 440 Hz です。'] },
  },
  polyphony: {
    en: { name: 'Polyphony', paragraphs: ['The number of voices that can sound at once. The TX81Z itself has **8**; more voices cost more processing power.'] },
    ja: { name: '同時発音数', paragraphs: ['同時に鳴らせるボイスの数です。TX81Z 本体は **8** 音で、増やすほど処理負荷が上がります。'] },
  },
  hintLanguage: {
    en: { name: 'Hint language', paragraphs: ['Chooses the language of the editor texts and of these help pop-ups.'] },
    ja: { name: 'ヒントの言語', paragraphs: ['エディタの表示とこのヘルプの言語を切り替えます。'] },
  },
  sysex: {
    en: { name: 'SysEx', paragraphs: ['Exchanges voices and Performances with a real TX81Z or SysEx files over MIDI System Exclusive messages.'] },
    ja: { name: 'SysEx', paragraphs: ['MIDI システムエクスクルーシブで実機の TX81Z や SysEx ファイルとボイス・パフォーマンスをやり取りします。'] },
  },
  patch: {
    en: { name: 'Patch', paragraphs: ['A single voice: four operators, the algorithm, the LFO and the controller settings.'] },
    ja: { name: 'パッチ', paragraphs: ['1 つのボイスです。4 つのオペレーター、アルゴリズム、LFO、コントローラー設定から成ります。'] },
  },
  performance: {
    en: { name: 'Performance', paragraphs: ['Up to eight parts, each playing a voice on its own MIDI channel and key range.'] },
    ja: { name: 'パフォーマンス', paragraphs: ['最大 8 パートで、各パートがそれぞれの MIDI チャンネルと鍵域でボイスを鳴らします。'] },
  },
};

// Full names of the operator and common parameters.
const OP_HELP = {
  operator_enable: ['Operator on/off', 'オペレーターのオン/オフ'],
  waveform: ['Oscillator wave form', 'オシレーター波形'],
  fixed_frequency: ['Fixed frequency', '固定周波数'],
  fixed_frequency_range: ['Fixed frequency range', '固定周波数レンジ'],
  frequency: ['Coarse frequency', '周波数 (粗)'],
  frequency_fine: ['Fine frequency', '周波数 (微)'],
  detune: ['Detune', 'デチューン'],
  output_level: ['Output level', '出力レベル'],
  key_velocity_sensitivity: ['Key velocity sensitivity', 'ベロシティ感度'],
  attack_rate: ['Attack rate', 'アタックレート'],
  decay1_rate: ['Decay 1 rate', 'ディケイ 1 レート'],
  decay1_level: ['Decay 1 level', 'ディケイ 1 レベル'],
  decay2_rate: ['Decay 2 rate', 'ディケイ 2 レート'],
  release_rate: ['Release rate', 'リリースレート'],
  eg_shift: ['EG shift', 'EG シフト'],
  rate_scaling: ['Key rate scaling', 'キーレートスケーリング'],
  level_scaling: ['Key level scaling', 'キーレベルスケーリング'],
  eg_bias_sensitivity: ['Breath EG bias sensitivity', 'ブレス EG バイアス感度'],
  amplitude_mod_enable: ['Amplitude modulation enable', '振幅変調オン'],
};
export const opHelp = (id, lang) => {
  const pair = OP_HELP[id];
  return pair ? { name: pair[lang === 'ja' ? 1 : 0], paragraphs: [] } : undefined;
};
