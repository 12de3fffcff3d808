#!/usr/bin/env python3
"""Rebuilds every built-in file that Orvane draws or writes itself, under src/resources and
src/dist. The input.ini files of the prompt packs are written with the packs.

    python3 tools/resources/make_all.py [repository root]
"""

import make_art
import make_chime
import make_game_lists

if __name__ == "__main__":
    make_chime.main()
    make_game_lists.main()
    make_art.main()
