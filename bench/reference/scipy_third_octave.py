#!/usr/bin/env python3
"""A reference bank to time `rm61ctl analyze rta` against: 31 one-third-octave
Butterworth band-passes (order 3, second-order sections) from 20 Hz to 20 kHz
over a 64000 Hz WAV file, each octave below the top three run on a signal
decimated by two once more, printing each band's Leq. Usage:
    scipy_third_octave.py FILE.wav
"""
import sys
import wave

import numpy as np
from scipy import signal


def read_wav(path):
    with wave.open(path, "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        raw = w.readframes(w.getnframes())
    if width == 2:
        x = np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768.0
    elif width == 4:
        x = np.frombuffer(raw, dtype="<i4").astype(np.float64) / 2147483648.0
    else:
        raise SystemExit(f"{path}: {8 * width}-bit samples not handled")
    return rate, x[::channels]


def main():
    rate, x = read_wav(sys.argv[1])
    centres = 1000.0 * 2.0 ** (np.arange(-17, 14) / 3.0)  # 20 Hz .. 20 kHz
    levels = {}
    fs, y = float(rate), x
    # Bands from the top down; every three bands, halve the rate once more.
    for i, fc in enumerate(centres[::-1]):
        if i >= 9 and i % 3 == 0:
            y = signal.decimate(y, 2, ftype="iir", zero_phase=False)
            fs /= 2.0
        lo, hi = fc * 2.0 ** (-1.0 / 6.0), fc * 2.0 ** (1.0 / 6.0)
        sos = signal.butter(3, [lo, min(hi, 0.49 * fs)], btype="bandpass", fs=fs, output="sos")
        band = signal.sosfilt(sos, y)
        levels[fc] = 10.0 * np.log10(np.mean(band * band) + 1e-30)
    for fc in sorted(levels):
        print(f"{fc:.1f},{levels[fc]:.2f}")


if __name__ == "__main__":
    main()
