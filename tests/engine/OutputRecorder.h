// The engine's outputs for tests: DisplayFrame, SetAudioFormat, PlayAudioData,
// GetAudioQueuedMs, IsAudioOutputPlaying and IsAudioOutputStarting record
// what reaches them. In
// device mode the sound is "heard" at its real rate with a bounded queue that
// slows the caller, like a sound card; otherwise it is only counted and the
// output reports that it is not playing. DisplayFrame may be given a cost
// (a slow screen), and may copy the next few pictures for the tests to look at.
#pragma once

#include <cstdint>
#include <vector>

namespace enginetest {

struct AudioFormat {
    int channels = 0;
    int rate = 0;
    int bytesPerSample = 0;
};

struct Recording {
    int frames = 0;
    int width = 0;
    int height = 0;
    bool badStride = false;             // a picture whose size did not match
    std::vector<uint8_t> firstPicture;  // BGR24 of the first frame
    int64_t firstFrameUs = 0;
    int64_t lastFrameUs = 0;
    int formatCalls = 0;
    AudioFormat format;
    int64_t audioBytes = 0;
    int maxBlock = 0;
    std::vector<int64_t> flashUs;       // when a white picture followed a dark one
    std::vector<int64_t> beepUs;        // when a loud sample after silence is heard
    // Pictures copied since the last ArmCapture (at most its count), with
    // the time each reached DisplayFrame.
    std::vector<std::vector<uint8_t>> captured;
    std::vector<int64_t> capturedUs;
};

// Clears the recording; `device` chooses the device mode.
void ResetRecorder(bool device);
Recording Snapshot();
// From now on DisplayFrame takes `us` longer per picture (a slow screen).
void SetDisplayCost(int us);
// Copies the next `count` pictures into Recording::captured (dropping what
// was captured before).
void ArmCapture(int count);

} // namespace enginetest
