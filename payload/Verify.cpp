/*
 * Checks a recording by decoding all it can reach and gathers the problems found in a
 * VerifyReport, going on after damage where possible. VerifyRecording opens the file and hands
 * each section in turn to one Verifier, which decodes the sound, then reads the frames in
 * sequence, then decodes the key frames on their own. That order matters, because the last pass
 * skips frames that already have a problem in the report. The frame being read is kept in a
 * member, so that messages arriving through the playhead's callback are filed under the right
 * frame.
 */
#include "Verify.h"

#include "Errors.h"
#include "FileSource.h"
#include "Recording.h"
#include "SoundBlock.h"
#include "WavTrack.h"

#include <algorithm>
#include <cstring>

namespace capsule {

namespace {

// Counts the sound and keeps its first bytes: the WAV header says how long
// the track should be and what it holds.
class CountingSink : public SoundSink {
public:
    WavTrackCheck track;
    void begin(int64_t) override {}
    void write(std::span<const uint8_t> b) override { track.add(b); }
    void progress(int64_t) override {}
};

// Holds references only: the recording and the report must outlive it.
class Verifier {
public:
    Verifier(Recording& recording, VerifyReport& report) : r_(recording), report_(report) {}

    void section(int i) {
        Section s;
        try {
            s = r_.section(i, KeyPoints::Strict);
        } catch (const Error& strict) {
            // The strict failure is reported even when the lenient reading then succeeds. If that
            // fails as well, the section is left with this one problem.
            add(i, -1, strict.offset(), strict.what());
            try {
                // Unusable key points still leave the frames readable from the start.
                s = r_.section(i, KeyPoints::Lenient);
            } catch (const Error&) {
                return;
            }
        }
        // Decoding does not stop here, since the checks below never use the interval.
        if (s.header.FrameInterval() <= 0)
            add(i, -1, s.videoStart + 20, "the frame interval is " + std::to_string(s.header.FrameInterval()) +
                                         " ms: the recording cannot be timed");
        sound(s);
        frames(s);
        keyFrames(s);
    }

private:
    // A frame of -1 files the problem under the section as a whole, and an offset of -1 means that
    // no single place in the file is named.
    void add(int section, int64_t frame, int64_t offset, std::string message) {
        report_.problems.push_back({section, frame, offset, std::move(message)});
    }

    void sound(const Section& s) {
        if (!s.hasSound()) return;
        CountingSink sink;
        try {
            StreamReader block = r_.soundBlock(s);
            DecodeSoundBlock(block, s.settings.SoundCoding, sink);
        } catch (const Error& e) {
            add(s.index, -1, e.offset(), "sound: " + InEnglish(e.what()));
            // Bytes decoded before the damage still count. The track is not checked in this case,
            // as the sound is known to be incomplete.
            report_.soundBytes += sink.track.bytes();
            return;
        }
        report_.soundBytes += sink.track.bytes();
        // Huffman sound that ends early does not throw, so a clean return from decoding is not
        // enough and the track itself is asked.
        if (const std::string problem = sink.track.problem(); !problem.empty())
            add(s.index, -1, s.soundStart(), "sound: " + problem);
    }

    void frames(const Section& s) {
        const int64_t count = s.header.FrameCount();
        current_ = 0;
        // Declared before it is assigned because the callback refers to it; the callback must not
        // run until the assignment is done.
        std::unique_ptr<Playhead> playhead;
        playhead = r_.playhead(s, [&](std::string_view message) {
            add(s.index, current_, playhead->imageOffset(), InEnglish(message));
        });
        playhead->reportEveryBadIcon(true);
        Bitmap picture(s.header.FrameWidth(), s.header.FrameHeight());
        CursorState cursor;
        const CursorIcon* icon = nullptr;
        size_t nextKey = 0;  // the first key point not yet passed
        while (current_ < count) {
            while (nextKey < s.keys.size() && s.keys[nextKey].frame < current_) ++nextKey;
            // Compared before next is called, while the playhead still stands at the record of
            // current_. When several key points name the same frame, only the first is compared.
            if (nextKey < s.keys.size() && s.keys[nextKey].frame == current_ &&
                playhead->offset() != s.videoStart + s.keys[nextKey].offset)
                add(s.index, current_, s.videoStart + s.keys[nextKey].offset,
                    "key point " + std::to_string(nextKey) + " places frame " + std::to_string(current_) +
                        " here, but its record is at " + HexOffset(playhead->offset()));
            try {
                report_.images += playhead->next(picture, cursor);
                ++report_.frames;
                // Counts changes of icon, not distinct icons: the sequence A, A, B, A adds 3.
                if (cursor.icon.get() != icon) ++report_.cursorImages;
                icon = cursor.icon.get();
                ++current_;
            } catch (const Error& e) {
                add(s.index, current_, e.offset(), e.what());
                current_ = resume(s, *playhead, current_, picture, cursor);
                // Taking over the icon in force after the jump keeps the next frame from counting
                // it as a change.
                icon = cursor.icon.get();
            }
        }
    }

    // Seeks start from the key frames: each must decode on its own, not only
    // in passing from the frame before it.
    void keyFrames(const Section& s) {
        auto playhead = r_.playhead(s);
        for (size_t k = 0; k < s.keys.size(); ++k) {
            const int64_t frame = s.keys[k].frame;
            // The range is tested here because lenient reading may let unusable key points
            // through. A frame already reported is not reported twice.
            if (frame < 0 || frame >= s.header.FrameCount() || reported(s.index, frame)) continue;
            // A new picture and cursor for each key point, so that nothing decoded earlier can
            // hide what a key frame lacks.
            Bitmap picture;
            CursorState cursor;
            try {
                if (!playhead->DecodeKeyFrame(int64_t(k), picture, cursor))
                    add(s.index, frame, s.videoStart + s.keys[k].offset,
                        "the key frame of key point " + std::to_string(k) +
                            " cannot be decoded: seeks there fail");
            } catch (const Error& e) {
                add(s.index, frame, e.offset(), "key point " + std::to_string(k) + ": " + InEnglish(e.what()));
            }
        }
    }

    bool reported(int section, int64_t frame) const {
        return std::any_of(report_.problems.begin(), report_.problems.end(),
                           [&](const VerifyProblem& p) { return p.section == section && p.frame == frame; });
    }

    // After damaged records at `failed`, reading goes on from the first key
    // frame after it that decodes; returns the frame to read next (the frame
    // count when none is left).
    int64_t resume(const Section& s, Playhead& playhead, int64_t failed, Bitmap& picture,
                   CursorState& cursor) {
        const int64_t count = s.header.FrameCount();
        for (size_t k = 0; k < s.keys.size(); ++k) {
            const int64_t frame = s.keys[k].frame;
            if (frame <= failed || frame >= count) continue;
            // Set before decoding so that a message from the playhead's callback names this key
            // frame and not the damaged one.
            current_ = frame;
            try {
                // A false result adds no problem here; the keyFrames pass tries the key point
                // again and reports it unless its frame already has a problem.
                if (playhead.DecodeKeyFrame(int64_t(k), picture, cursor)) {
                    ++report_.frames;
                    ++report_.images;
                    // With damage at frame 40 and the next usable key point at 60, frames 41 to 59
                    // are reported as one gap and reading resumes at 61, as 60 has just been
                    // decoded and counted. Damage at 59 leaves no gap.
                    if (frame > failed + 1)
                        add(s.index, failed + 1, -1,
                            "frames " + std::to_string(failed + 1) + " to " + std::to_string(frame - 1) +
                                " cannot be reached past the damage; reading goes on at key point " +
                                std::to_string(k));
                    return frame + 1;
                }
            } catch (const Error& e) {
                add(s.index, frame, e.offset(), e.what());
            }
        }
        // Nothing more is lost when the damaged frame was the last one.
        if (failed + 1 < count)
            add(s.index, failed + 1, -1,
                "frames " + std::to_string(failed + 1) + " to " + std::to_string(count - 1) +
                    " cannot be reached: no usable key point follows the damage");
        return count;
    }

    Recording& r_;
    VerifyReport& report_;
    int64_t current_ = 0;  // the frame being read
};

}  // namespace

VerifyReport VerifyRecording(const std::string& path) {
    VerifyReport report;
    std::unique_ptr<Recording> recording;
    try {
        recording = Recording::Open(path);
    } catch (const PayloadError& e) {
        report.problems.push_back({-1, -1, e.offset(), e.what()});
        return report;
    }
    report.sections = recording->sectionCount();
    Verifier verifier(*recording, report);
    for (int i = 0; i < recording->sectionCount(); ++i) verifier.section(i);
    return report;
}

}  // namespace capsule
