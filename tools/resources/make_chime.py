#!/usr/bin/env python3
"""Synthesises Orvane's trophy chime: a rising four-note bell arpeggio, 16-bit PCM stereo at
44,100 Hz, 81,627 frames (about 1.85 s), in a RIFF WAVE file of 326,654 bytes.

    python3 tools/resources/make_chime.py [repository root]
"""

import math
import os
import sys

from imaging import encode_wav

RATE = 44100
FRAMES = 81627
FILE_SIZE = 326654  # header, a LIST/INFO chunk and the samples

# (start in seconds, frequency in Hz, pan from -1 left to 1 right, loudness)
NOTES = [
    (0.00, 1046.50, -0.35, 0.80),  # C6
    (0.09, 1318.51, 0.25, 0.75),   # E6
    (0.18, 1567.98, -0.15, 0.72),  # G6
    (0.27, 2093.00, 0.35, 0.85),   # C7
]
# Bell partials: (frequency ratio, amplitude, decay per second)
PARTIALS = [(1.0, 1.0, 2.4), (2.0, 0.42, 3.6), (2.76, 0.24, 5.2), (4.07, 0.10, 7.5)]
ATTACK = 0.004
FADE_OUT = 0.15


def render():
    left = [0.0] * FRAMES
    right = [0.0] * FRAMES
    for start, frequency, pan, loudness in NOTES:
        gain_l = loudness * math.sqrt((1.0 - pan) / 2.0)
        gain_r = loudness * math.sqrt((1.0 + pan) / 2.0)
        first = int(start * RATE)
        for n in range(first, FRAMES):
            t = (n - first) / RATE
            value = 0.0
            for ratio, amplitude, decay in PARTIALS:
                value += amplitude * math.exp(-decay * t) * math.sin(2 * math.pi * frequency *
                                                                     ratio * t)
            value *= min(1.0, t / ATTACK)
            left[n] += value * gain_l
            right[n] += value * gain_r
    fade_frames = int(FADE_OUT * RATE)
    for k in range(fade_frames):
        factor = k / fade_frames
        left[FRAMES - 1 - k] *= factor
        right[FRAMES - 1 - k] *= factor
    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    scale = 0.7 * 32767 / peak
    samples = []
    for l, r in zip(left, right):
        samples.append(int(round(l * scale)))
        samples.append(int(round(r * scale)))
    return samples


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    samples = render()
    data_size = len(samples) * 2
    # RIFF header 12, fmt chunk 24, data chunk header 8: the INFO chunk takes the rest.
    info_size = FILE_SIZE - 12 - 24 - 8 - data_size
    wav = encode_wav(samples, 2, RATE,
                     info=[("INAM", "Orvane trophy chime"), ("ISFT", "Orvane make_chime.py")],
                     info_size=info_size)
    assert len(wav) == FILE_SIZE
    path = os.path.join(root, "src", "resources", "trophy.wav")
    with open(path, "wb") as f:
        f.write(wav)
    print(f"{path}: {len(wav)} bytes")


if __name__ == "__main__":
    main()
