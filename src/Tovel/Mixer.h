// CMixer: reads and sets the volume of one line of the sound card through
// the ALSA simple mixer of the default card. The wave-output kind uses the
// element "PCM" (else "Master"), the other kind the capture element
// "Capture". The mixer is opened only for the duration of each call.
//
// Without a card, an element or a volume control the object is not ready:
// GetVolume, GetMaximum and GetMinimum give 0 and SetVolume does nothing.
//
// Threads: the window's thread only.
#pragma once

#include <cstdint>
#include <string>

class CMixer {
public:
    // Line kinds.
    static constexpr int kWaveOut = 1; // the wave-output line (playback volume)
    static constexpr int kWaveIn = 0;  // the wave-input line (capture volume)

    // card: the ALSA control device ("default" = the default card).
    explicit CMixer(int kind = kWaveOut, std::string card = "default");

    void SetVolume(uint32_t value);
    uint32_t GetVolume() const;
    int GetMaximum() const { return m_nMaximum; }
    int GetMinimum() const { return m_nMinimum; }
    bool IsReady() const { return m_bReady; }
    // The element found ("PCM", "Master" or "Capture"); empty when not ready.
    const std::string& GetElementName() const { return m_strElement; }

private:
    // All immutable after construction.
    std::string m_strCard;
    bool m_bPlayback = true;
    int m_nChannels = 0;
    std::string m_strElement;
    int m_nMaximum = 0;
    int m_nMinimum = 0;
    bool m_bReady = false;
};
