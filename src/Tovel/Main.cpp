// Program entry of the player. Arguments are not read.
#include "Tovel/TovelApp.h"

#include <clocale>
#include <csignal>

int main()
{
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
    theApp.InitInstance();
    return 0;
}
