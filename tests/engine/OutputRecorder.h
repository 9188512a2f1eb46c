// The engine's outputs for tests: DisplayFrame, SetAudioFormat, PlayAudioData,
// GetAudioQueuedMs and IsAudioOutputPlaying record what reaches them. In
// device mode the sound is "heard" at its real rate with a bounded queue that
// slows the caller, like a sound card; otherwise it is only counted and the
// output reports that it is not playing.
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
};

// Clears the recording; `device` chooses the device mode.
void ResetRecorder(bool device);
Recording Snapshot();

} // namespace enginetest
