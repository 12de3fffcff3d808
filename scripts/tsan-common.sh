# Sourced by the ThreadSanitizer scripts: sets `here` and `build` (build-tsan/ or
# $ORVANE_TSAN_DIR), configures that build once with ThreadSanitizer and exports the options that
# make any report fail the run even when every test passed.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVANE_TSAN_DIR:-$here/build-tsan}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/orvane-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DORVANE_BENCH=OFF
fi
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
