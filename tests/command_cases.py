"""The command-line cases, one table for every runner (the recording layer
here, Wine for the Windows build)."""

USAGE_LINES = (
    b"KALIVERO version 1.1  Copyright (c) 2026 les auteurs de KALIVERO, licence MIT\n"
    b"KALIVERO Largeur Hauteur bits_par_pixel frequence_de_rafraichissement\n"
)

USAGE = "usage"
MAX = 0xFFFFFFFF

# (arguments, USAGE or the request (width, height, bits per pixel, frequency))
CASES = [
    ([], USAGE),
    (["/?"], USAGE),
    (["/?", "1024", "768"], USAGE),
    (["800", "/?"], (800, 480, 8, 60)),
    (["/?x"], (640, 480, 8, 60)),
    (["/h"], (640, 480, 8, 60)),
    (["/H"], (640, 480, 8, 60)),
    (["-?"], (640, 480, 8, 60)),
    (["help"], (640, 480, 8, 60)),
    (["*"], (640, 480, 8, 60)),
    (["10*"], (10, 480, 8, 60)),  # expanded, it would name the runners' file "1024"
    (["800", "600"], (800, 600, 8, 60)),
    (["1024", "768", "16", "75"], (1024, 768, 16, 75)),
    (["0", "0", "0", "0"], (640, 480, 8, 60)),
    (["800x600"], (800, 480, 8, 60)),
    (["  +1024"], (1024, 480, 8, 60)),
    (["+-800", "--600"], (640, 480, 8, 60)),
    (["", "", "", "32"], (640, 480, 8, 32)),
    (["-1"], (MAX, 480, 8, 60)),
    (["4294967296", "4294968320"], (640, 1024, 8, 60)),
    (["1024", "768", "16", "75", "1280", "/?"], (1024, 768, 16, 75)),
    # Look-alikes: Windows' best-fit mapping would make these digits, signs,
    # blanks and "/?"; typed, they are none of those.
    (["\uff11\uff10\uff12\uff14", "\uff17\uff16\uff18"], (640, 480, 8, 60)),  # fullwidth digits
    (["\uff0f\uff1f"], (640, 480, 8, 60)),  # fullwidth "/?"
    (["/\uff1f"], (640, 480, 8, 60)),
    (["\u2003800", "\u22121", "\uff0b16"], (640, 480, 8, 60)),  # em space, minus sign, fullwidth +
    (["\u00a0800"], (640, 480, 8, 60)),  # no-break space: no blank either
    (["1\uff1024", "\u00e9", "600"], (1, 480, 600, 60)),  # each keeps its place
]
