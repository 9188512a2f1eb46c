/*
 * Chooses a volume element once, in the constructor, and afterwards finds it again by name for
 * each read or write. Only the card name, the element name and the range are kept; element
 * pointers belong to an open mixer and die with it. Volumes are passed in the element's raw units,
 * not as percentages, so callers scale between the minimum and maximum found at construction.
 */
#include "Tovel/Mixer.h"

#include <alsa/asoundlib.h>

#include <memory>
#include <vector>

namespace {

// Lets each early return in this file close the mixer.
struct MixerCloser {
    void operator()(snd_mixer_t* mixer) const { snd_mixer_close(mixer); }
};
using MixerPtr = std::unique_ptr<snd_mixer_t, MixerCloser>;

// Opens the simple mixer of `card`; null when there is no such card.
MixerPtr OpenMixer(const std::string& card)
{
    snd_mixer_t* raw = nullptr;
    if (snd_mixer_open(&raw, 0) < 0)
        return nullptr;
    // Ownership is taken before the remaining steps, so a failure in one of them still closes the
    // handle. The order is fixed: attach the card, register the simple element class, then load
    // the elements.
    MixerPtr mixer(raw);
    if (snd_mixer_attach(raw, card.c_str()) < 0 || snd_mixer_selem_register(raw, nullptr, nullptr) < 0 ||
        snd_mixer_load(raw) < 0)
        return nullptr;
    return mixer;
}

// Finds the element with this name and index 0, or null. The id lives on this function's stack;
// the returned element belongs to the mixer and is valid only while that stays open.
snd_mixer_elem_t* FindElement(snd_mixer_t* mixer, const std::string& name)
{
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, name.c_str());
    return snd_mixer_find_selem(mixer, id);
}

// ALSA prints its own complaints to standard error; a machine without a
// sound card is normal here, so they are dropped.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

} // namespace

// Takes the first candidate that exists and has both a volume control and a readable range; if
// "PCM" lacks one of these, "Master" is tried. When none fits, m_bReady stays false and the other
// methods do no mixer work.
CMixer::CMixer(int kind, std::string card) : m_strCard(std::move(card)), m_bPlayback(kind == kWaveOut)
{
    // The handler applies to the whole process, and it is installed before the first open so that
    // a missing card is already quiet.
    snd_lib_error_set_handler(&QuietAlsaError);
    MixerPtr mixer = OpenMixer(m_strCard);
    if (!mixer)
        return;
    const std::vector<const char*> names =
        m_bPlayback ? std::vector<const char*>{"PCM", "Master"} : std::vector<const char*>{"Capture"};
    for (const char* name : names) {
        snd_mixer_elem_t* elem = FindElement(mixer.get(), name);
        if (elem == nullptr)
            continue;
        long minimum = 0, maximum = 0;
        if (m_bPlayback) {
            if (!snd_mixer_selem_has_playback_volume(elem) ||
                snd_mixer_selem_get_playback_volume_range(elem, &minimum, &maximum) < 0)
                continue;
            m_nChannels = 1; // one value for every channel of the line
        } else {
            if (!snd_mixer_selem_has_capture_volume(elem) ||
                snd_mixer_selem_get_capture_volume_range(elem, &minimum, &maximum) < 0)
                continue;
            m_nChannels = snd_mixer_selem_is_capture_mono(elem) ? 1 : 2;
        }
        m_strElement = name;
        m_nMinimum = int(minimum);
        m_nMaximum = int(maximum);
        m_bReady = true;
        return;
    }
}

void CMixer::SetVolume(uint32_t value)
{
    if (!m_bReady)
        return;
    // The card may have gone since construction, so both the mixer and the element are checked
    // again. The value is not clamped here to the stored range.
    MixerPtr mixer = OpenMixer(m_strCard);
    snd_mixer_elem_t* elem = mixer ? FindElement(mixer.get(), m_strElement) : nullptr;
    if (elem == nullptr)
        return;
    if (m_bPlayback)
        snd_mixer_selem_set_playback_volume_all(elem, long(value));
    else
        snd_mixer_selem_set_capture_volume_all(elem, long(value));
}

uint32_t CMixer::GetVolume() const
{
    if (!m_bReady)
        return 0;
    MixerPtr mixer = OpenMixer(m_strCard);
    snd_mixer_elem_t* elem = mixer ? FindElement(mixer.get(), m_strElement) : nullptr;
    if (elem == nullptr)
        return 0;
    long value = 0;
    // Reads one channel to stand for the line, matching SetVolume, which sets all channels alike.
    // A failed read or a negative value is returned as 0.
    const int err = m_bPlayback ? snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &value)
                                : snd_mixer_selem_get_capture_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &value);
    return err < 0 || value < 0 ? 0 : uint32_t(value);
}
