// Program entry of the player: "mavora [FILE]", FILE a media file (a path or
// a file:// URI, as a desktop's file manager hands it over) to play at once.
// Further arguments are ignored.
#include "Tovel/TovelApp.h"

#include <clocale>
#include <csignal>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 1 && argv[1] != nullptr)
        theApp.initialMedia = argv[1];
    theApp.InitInstance();
    return 0;
}
