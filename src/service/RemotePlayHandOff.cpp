/*
 * Fills the record before looking for the player, so a request that does not fit starts no
 * process; the launcher then supplies the target through the global playerDialogWindow.
 */
#include "service/RemotePlayHandOff.h"

#include "control/RemotePlayRecord.h"
#include "platform/ProgramFolder.h"
#include "platform/Trace.h"
#include "service/PlayerLauncher.h"

namespace mavora {

std::string PlayerPathBesideService()
{
    return GetProgramFolder() + "/mavora";
}

std::optional<intptr_t> HandOffRemotePlay(const std::string& sourceAddress, const std::string& fileName,
                                          uint32_t senderWindow, const std::string& playerPath)
{
    RemotePlayRecord record;
    if (!FillRemotePlayRecord(record, senderWindow, sourceAddress, fileName))
        return std::nullopt;
    PlayerLauncher launcher;
    if (!launcher.FindOrStartPlayer(playerPath))
        return std::nullopt;
    // FindOrStartPlayer returns true even when its wait for a window ran out, so success there
    // does not prove a target.
    if (playerDialogWindow.IsEmpty()) {
        MAVORA_TRACE("remote play: no dialog window of the player\n");
        return std::nullopt;
    }
    return SendCopyData(playerDialogWindow, REMOTE_PLAY_DATA_ID, &record, sizeof record);
}

} // namespace mavora
