// The seam between the engine and the program that links it. The engine calls
// these free functions; the program defines them (the player over its window
// and its audio output, tests and benchmarks over their own recorders).
#pragma once

#include <cstdint>

// One converted picture: packed B, G, R bytes, rows from the top, stride
// width * 3. The callee copies what it needs before it returns. Called on the
// engine's render thread only.
int DisplayFrame(const uint8_t* picture, int width, int height);

// Optional, beside DisplayFrame: memory for the next picture, offered by a
// screen that shows pictures at a size of its own. The engine then converts
// and scales each decoded picture in one pass straight into it (bilinear,
// the whole target, no bars) and calls PresentPictureTarget at the picture's
// moment; the target stays the engine's until then, and the next call of
// AcquirePictureTarget may offer the same memory again (a picture dropped
// before its moment is simply drawn over). Both are called on the engine's
// render thread only. Without a target (the engine's default answers false)
// the picture goes to DisplayFrame as packed BGR24 at its own size.
struct PictureTarget {
    uint8_t* pixels = nullptr; // 32-bit pixels: B, G, R, A bytes (A = 255), rows from the top
    int stride = 0;            // bytes from one row to the next
    int width = 0;             // the size the picture is scaled to
    int height = 0;
};
// width x height: the decoded picture's size.
bool AcquirePictureTarget(int width, int height, PictureTarget& target);
// Shows the picture last written into the target.
void PresentPictureTarget();

// The sound format of the media just opened: channels 1 or 2, bytes per
// sample 1 (unsigned 8-bit) or 2 (signed 16-bit). Called once per opened media.
int SetAudioFormat(int channels, int samplesPerSec, int bytesPerSample);

// One block of PCM in the format last set (the callee copies it). May block
// the caller to slow it to playback speed. Called on the audio decode thread.
int PlayAudioData(const uint8_t* data, int size);

// Milliseconds of sound handed to PlayAudioData and not yet heard (queued in
// the output and the device). The render thread paces pictures against the
// audio clock minus this. An output that cannot tell returns 0.
int GetAudioQueuedMs();

// True while an output device is open and consuming sound, so that pictures
// may follow the audio clock; false when sound is dropped (no device, a file
// without sound), and the pictures then keep their own frame rate.
bool IsAudioOutputPlaying();

// True while the output is opening its device for sound already handed over:
// the first picture then waits (briefly) for the sound, so the two start
// together. Optional: the engine's default answers false.
bool IsAudioOutputStarting();

// A seek: the sound handed over so far belongs to the old position and is
// dropped, not played. Called on the thread that seeks. Optional: the
// engine's default does nothing.
void FlushAudioOutput();

// The player paused (true) or plays again (false): the output stops the sound
// at once, keeps what it has not played yet and goes on from there when
// released. Called on the thread that pauses or plays. Optional: the
// engine's default does nothing.
void HoldAudioOutput(bool held);
