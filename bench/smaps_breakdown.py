#!/usr/bin/env python3
"""Resident memory of one /proc/PID/smaps file by kind: the program's own file, guest memory,
the C heap and other anonymous memory, Vulkan drivers, FFmpeg, and the other shared libraries.

    bench/smaps_breakdown.py start-start.txt [--libraries N]

bench_start_clock --smaps PREFIX writes such files at the game's main thread, --after seconds
after it and after --hold.
"""
import argparse
import collections
import os
import re

HEADER = re.compile(r'^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$')
VULKAN = re.compile(r'lib(vulkan|LLVM|z3|elf|drm_|xcb-(present|sync|xfixes|randr|dri3)|xshmfence'
                    r'|VkLayer|edit|tinfo)')
FFMPEG = re.compile(r'lib(avcodec|avformat|avutil|avfilter|avdevice|swresample|swscale|postproc)')


def mappings(path):
    found = []
    with open(path) as smaps:
        for line in smaps:
            match = HEADER.match(line)
            if match:
                found.append({'start': int(match.group(1), 16), 'name': match.group(4),
                              'perm': match.group(3), 'Rss': 0})
                continue
            key, _, value = line.partition(':')
            if found and key == 'Rss':
                found[-1]['Rss'] = int(value.split()[0])
    return found


def kind(mapping, program):
    name = mapping['name']
    if name.startswith('/memfd:orvane') or (not name and mapping['start'] < 0x10000000000):
        return 'guest memory'
    if name == '[heap]':
        return 'C heap'
    if not name or name.startswith('[stack') or name.startswith('[anon'):
        return 'other anonymous (thread stacks, arenas, buffers)'
    if os.path.basename(name) == program:
        return 'program file (code, embedded data)'
    if VULKAN.search(name):
        return 'Vulkan drivers and LLVM'
    if FFMPEG.search(name):
        return 'FFmpeg libraries'
    if name.startswith('/'):
        return 'other shared libraries'
    return 'other (' + name + ')'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('smaps')
    parser.add_argument('--program', default='orvane')
    parser.add_argument('--libraries', type=int, default=8,
                        help='how many of the largest shared libraries to list')
    args = parser.parse_args()
    kinds = collections.Counter()
    libraries = collections.Counter()
    for mapping in mappings(args.smaps):
        k = kind(mapping, args.program)
        kinds[k] += mapping['Rss']
        if k in ('Vulkan drivers and LLVM', 'FFmpeg libraries', 'other shared libraries'):
            libraries[os.path.basename(mapping['name'])] += mapping['Rss']
    total = sum(kinds.values())
    print(f'{total / 1024:8.1f} MiB resident in all')
    for name, kib in kinds.most_common():
        print(f'{kib / 1024:8.1f} MiB  {name}')
    print(f'largest shared libraries ({len(libraries)} mapped):')
    for name, kib in libraries.most_common(args.libraries):
        print(f'{kib / 1024:8.1f} MiB  {name}')


if __name__ == '__main__':
    main()
