#pragma once
// Helpers shared by the sound tests and the sound benchmark: a synthetic WAV
// file and the plain bit-at-a-time Huffman walk that the fast decoder must
// match byte for byte.

#include "payload/FileSource.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace capsule::audio_test {

// A 16-bit mono 22050 Hz WAV file of `size` bytes (header included, cut to size)
// holding a few drifting tones plus noise, roughly what a voice-over looks like
// to a byte-wise coder: skewed high bytes, nearly random low bytes.
inline std::vector<uint8_t> MakeSpeechLikeWav(size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> wav(std::max<size_t>(size, 44));
    const uint32_t rate = 22050, dataBytes = uint32_t(wav.size() - 44);
    std::memcpy(wav.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
    StoreU32(&wav[4], uint32_t(wav.size() - 8));
    StoreU32(&wav[16], 16);
    StoreU16(&wav[20], 1);  // PCM
    StoreU16(&wav[22], 1);  // mono
    StoreU32(&wav[24], rate);
    StoreU32(&wav[28], rate * 2);
    StoreU16(&wav[32], 2);
    StoreU16(&wav[34], 16);
    std::memcpy(&wav[36], "data", 4);
    StoreU32(&wav[40], dataBytes);
    constexpr double kTwoPi = 2 * std::numbers::pi;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
        const double t = double((i - 44) / 2) / rate;
        const double envelope = 0.5 + 0.5 * std::sin(kTwoPi * 1.3 * t);  // syllables
        const double voice = 3000 * std::sin(kTwoPi * 180 * t) +
                             1500 * std::sin(kTwoPi * 720 * t + std::sin(t)) +
                             700 * std::sin(kTwoPi * 2400 * t);
        const double v = std::clamp(envelope * voice + noise(random), -32768.0, 32767.0);
        StoreU16(&wav[i], uint16_t(int16_t(std::lround(v))));
    }
    wav.resize(size);
    return wav;
}

enum class WalkEnd { Finished, InputEnded, BadChild };

struct WalkResult {
    std::vector<uint8_t> bytes;
    WalkEnd end = WalkEnd::Finished;
    int faultNode = -1;  // with BadChild
    int32_t faultChild = 0;
    int64_t faultByte = -1;  // index of the code byte being walked
};

// The code walked one bit at a time from the root (node 510), most significant
// bit first; a leaf (< 256) gives its byte and returns the walk to the root.
inline WalkResult ReferenceHuffmanWalk(std::span<const uint8_t> table, int64_t length,
                                       std::span<const uint8_t> code) {
    WalkResult result;
    int64_t remaining = length;
    int node = 510;
    if (remaining <= 0) return result;
    for (size_t i = 0; i < code.size(); ++i) {
        for (int b = 7; b >= 0; --b) {
            const int bit = (code[i] >> b) & 1;
            const int32_t child = LoadI32(&table[size_t(node) * 16 + (bit ? 8 : 12)]);
            if (child < 0 || child > 510) {
                result.end = WalkEnd::BadChild;
                result.faultNode = node;
                result.faultChild = child;
                result.faultByte = int64_t(i);
                return result;
            }
            node = child;
            if (node < 256) {
                result.bytes.push_back(uint8_t(node));
                if (--remaining == 0) return result;
                node = 510;
            }
        }
    }
    result.end = WalkEnd::InputEnded;
    return result;
}

}  // namespace capsule::audio_test
