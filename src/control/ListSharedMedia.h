// The catalogue of shared media: a recursive scan of a folder for files
// whose extension is one of MEDIA_EXTENSIONS.
#pragma once

#include <string>
#include <vector>

// The media extensions, lower case, each between dots: the 33 of the
// original list, then today's common containers (webm, MPEG transport
// streams, Ogg video/audio/Opus, WebM audio, audio books, 3GPP2).
inline constexpr const char* MEDIA_EXTENSIONS =
    ".ac3.3gp.aac.aiff.amr.amv.ape.asf.avi.au.f4v.flac.flv.m3u.m4a.m4v.mid.mkv.mov.mp3.mp4.mpeg.mpg.ogg.ra.rm."
    "rmvb.tta.wav.wma.wmv.h264.vob."
    "webm.ts.m2ts.mts.ogv.oga.opus.weba.m4b.3g2.";

// Appends to `list` the path of every media file in `folder` and, depth
// first, in its sub-folders: folder + "/" + name, one "/" per level, in the
// order the file system returns the entries. The folder text is used as
// given (local code page, no trailing separator). An empty folder text, or a
// folder that cannot be read, adds nothing.
//
// A symbolic link to a folder is never entered (a link back up the tree
// would make the walk endless); a link to a file is listed like the file
// when the file lies inside `folder` (the sender serves nothing else).
// Only regular files are listed: a pipe or device with a media name would
// block whoever opens it.
void ListSharedMedia(const std::string& folder, std::vector<std::string>& list);

// True when `name` ends in one of MEDIA_EXTENSIONS (case-insensitive, whole
// extension; a name starting with its only dot is not a media file).
bool IsMediaFileName(const std::string& name);

namespace mavora {

// The player's fixed media folder, listed by its "getsharefiles:" and served
// by the HTTP listener: $HOME/DOZudevuve.
std::string PlayerCatalogueFolder();

} // namespace mavora
