/* The peer for the usage path: a plain C program printing the same two lines. */
#include <stdio.h>

int main(void)
{
    puts("KALIVERO version 1.1  Copyright (c) 2026 les auteurs de KALIVERO, licence MIT");
    puts("KALIVERO Largeur Hauteur bits_par_pixel frequence_de_rafraichissement");
    return 2;
}
