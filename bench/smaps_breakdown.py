#!/usr/bin/env python3
"""Resident memory of one /proc/PID/smaps file by kind: the program's own file, guest memory,
the Vulkan driver's device memory (lavapipe keeps it in memfd files named "allocation fd"),
malloc's arenas (the 64 MiB-aligned anonymous mappings glibc gives threads) and main heap,
thread stacks, code made at run time, other anonymous memory, Vulkan drivers, FFmpeg and the
other shared libraries; then the device memory by allocation size.

    bench/smaps_breakdown.py start-start.txt [--libraries N] [--program NAME]

bench_start_clock --smaps PREFIX writes such files at the game's main thread, --after seconds
after it and after --hold; bench_first_frame --hold SECONDS --smaps PREFIX after SECONDS.
"""
import argparse
import collections
import os
import re

ARENA_ALIGNMENT = 64 << 20
DEVICE_MEMORY = '/memfd:allocation fd'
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
                found.append({'start': int(match.group(1), 16), 'end': int(match.group(2), 16),
                              'name': match.group(4), 'perm': match.group(3), 'Rss': 0})
                continue
            key, _, value = line.partition(':')
            if found and key == 'Rss':
                found[-1]['Rss'] = int(value.split()[0])
    return found


def kind(mapping, previous, program):
    name = mapping['name']
    if name.startswith('/memfd:orvane') or (not name and mapping['start'] < 0x10000000000):
        return 'guest memory'
    if name.startswith(DEVICE_MEMORY):
        return 'Vulkan device memory (lavapipe)'
    if name == '[heap]':
        return 'C heap (main arena)'
    if name.startswith('[stack'):
        return 'thread stacks'
    if not name or name.startswith('[anon'):
        if mapping['start'] % ARENA_ALIGNMENT == 0 and 'w' in mapping['perm']:
            return 'malloc arenas of other threads'
        if 'x' in mapping['perm']:
            return 'code made at run time (shader JIT)'
        # glibc puts a guard page just below each thread stack it maps.
        if previous is not None and previous['perm'].startswith('---') and \
                previous['end'] == mapping['start'] and previous['end'] - previous['start'] <= 65536:
            return 'thread stacks'
        return 'other anonymous (buffers, large mallocs)'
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
    device = collections.defaultdict(lambda: [0, 0])
    previous = None
    for mapping in mappings(args.smaps):
        k = kind(mapping, previous, args.program)
        previous = mapping
        kinds[k] += mapping['Rss']
        if k in ('Vulkan drivers and LLVM', 'FFmpeg libraries', 'other shared libraries'):
            libraries[os.path.basename(mapping['name'])] += mapping['Rss']
        if k == 'Vulkan device memory (lavapipe)':
            entry = device[(mapping['end'] - mapping['start']) // 1024]
            entry[0] += 1
            entry[1] += mapping['Rss']
    total = sum(kinds.values())
    print(f'{total / 1024:8.1f} MiB resident in all')
    for name, kib in kinds.most_common():
        print(f'{kib / 1024:8.1f} MiB  {name}')
    print(f'largest shared libraries ({len(libraries)} mapped):')
    for name, kib in libraries.most_common(args.libraries):
        print(f'{kib / 1024:8.1f} MiB  {name}')
    print('device memory by allocation size (resident of mapped):')
    for size, (count, kib) in sorted(device.items(), key=lambda item: -item[1][1]):
        if kib >= 1024:
            print(f'{kib / 1024:8.1f} MiB  {count} x {size / 1024:.1f} MiB')


if __name__ == '__main__':
    main()
