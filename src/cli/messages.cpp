// Every text the command writes.
#include "cli/messages.h"

#include <cstdio>

#include "version.h"

void PrintUsage()
{
    std::puts(UsageTitle);
    std::puts("KALIVERO Largeur Hauteur bits_par_pixel frequence_de_rafraichissement");
}

void PrintRefusal(const DisplayModeRequest& request, std::int32_t code)
{
    std::fprintf(stderr, "KALIVERO: mode %lu x %lu, %lu bits_par_pixel, %lu Hz refuse (code %ld)\n",
                 static_cast<unsigned long>(request.width),
                 static_cast<unsigned long>(request.height),
                 static_cast<unsigned long>(request.bitsPerPixel),
                 static_cast<unsigned long>(request.frequency), static_cast<long>(code));
}
