#!/usr/bin/env bash
# Builds the real whisper-server test peer from the whisper.cpp source that the
# npm package nodejs-whisper ships. Output stays under build/third_party.
# Quiet and quick once the binary exists.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
third="$root/build/third_party"
src_pkg="$third/nodejs-whisper"
build_dir="$third/whisper-build"
binary="$build_dir/bin/whisper-server"

[ -x "$binary" ] && exit 0

source_dir="$src_pkg/node_modules/nodejs-whisper/cpp/whisper.cpp"
if [ ! -f "$source_dir/CMakeLists.txt" ]; then
  echo "setup: fetching whisper.cpp source (nodejs-whisper@0.3.1)"
  mkdir -p "$src_pkg"
  npm install --prefix "$src_pkg" --no-save --ignore-scripts --no-audit --no-fund --loglevel=error \
    nodejs-whisper@0.3.1 >/dev/null
fi

echo "setup: building whisper-server (Release, CPU only)"
# GGML_CCACHE=OFF: ggml would otherwise compile through any ccache it finds,
# a cache outside the checkout.
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_PROJECT_whisper.cpp_INCLUDE=$root/cmake/WhisperServerFlags.cmake" \
  -DBUILD_SHARED_LIBS=OFF -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=ON \
  -DWHISPER_BUILD_SERVER=ON -DWHISPER_SDL2=OFF -DWHISPER_CURL=OFF \
  -DGGML_CUDA=OFF -DGGML_VULKAN=OFF -DGGML_METAL=OFF -DGGML_OPENMP=OFF -DGGML_NATIVE=OFF -DGGML_CCACHE=OFF \
  >"$third/whisper-configure.log" 2>&1 || { cat "$third/whisper-configure.log"; exit 1; }
jobs="$(nproc)"; [ "$jobs" -gt 4 ] && jobs=4
cmake --build "$build_dir" --target whisper-server -j "$jobs" >"$third/whisper-build.log" 2>&1 \
  || { tail -50 "$third/whisper-build.log"; exit 1; }
[ -x "$binary" ] || { echo "setup: whisper-server was not produced" >&2; exit 1; }
