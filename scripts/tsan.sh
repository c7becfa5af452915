#!/usr/bin/env bash
# Builds the foundation, kernel-family, sound-thread, model-load, physics and
# model-import tests with ThreadSanitizer into build-tsan/ and runs the tests
# that exercise threads: the loading threads, the handle manager, the memory
# manager, the kernel family, the engine lock, the sound thread (refilling as
# direct refills do, ended in the middle of its work), a queued MV1 load,
# texture decodes on two threads with their own BMP alpha checks, model
# instances with physics worlds made on loading threads at once, and four MQO
# loads converting at once, and the Theora decoder's thread against the
# main thread's seeks, advances and conversions, and the movie renderer's
# streaming thread against the main thread taking its frames. With a started
# engine: queued graph loads (the failed load's fallback posted to the main
# thread), a queued font, queued sound loads and MP3s decoded through a graph
# on loading threads, movies opened by loading jobs and played through
# DirectShow graphs, the message pump and the inactive wait called on other
# threads. And the file-access thread of direct files, the
# DirectSound family's mixer and opener threads and the DirectShow filters'
# streaming threads. Only these programs and what they link are built.
#
#   scripts/tsan.sh [build|run]   build: configure and build only; run: run
#                                 the tests of a tree built before; neither:
#                                 both (.ci/run builds ahead of the tests)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-tsan"
stage="${1:-all}"
if [ "$stage" != run ]; then
  "$root/scripts/install-deps.sh"
  # This tree is mostly built from scratch (a new clone, other flags): each
  # library compiles as one translation unit (ZT_UNITY_LIBS=OFF in the
  # environment compiles file by file).
  cmake -S "$root" -B "$build" -G Ninja -DZT_SANITIZE=thread -DZT_BUILD_BENCH=OFF -DZT_BUILD_GAMEDATA=OFF \
    -DZT_WERROR="${ZT_WERROR:-OFF}" -DZT_UNITY_LIBS="${ZT_UNITY_LIBS:-ON}" >/dev/null
  cmake --build "$build" --target base_test platform_kernel_test sound_thread_test model_load_test model_physics_test model_import_test \
    theora_decoder_test movie_renderer_test files_test platform_dsound_test platform_dshow_test graphics_test font_test \
    sound_test movie_test window_test
fi
[ "$stage" != build ] || exit 0
# The programs that start the engine draw with Mesa's software renderer, whose
# own threads are left out by name (scripts/tsan_tests.supp).
export LIBGL_ALWAYS_SOFTWARE=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan_tests.supp"
"$build/tests/platform/platform_kernel_test"
"$build/tests/base/base_test" --gtest_filter='AsyncLoad*:Handle*:Memory*:EngineLock*:-*DeathTest*'
"$build/tests/sound/sound_thread_test"
"$build/tests/model/model_load_test" --gtest_filter='ModelFileLoad*Asynchronous*:ModelTexture*BmpAlphaCheck*'
"$build/tests/model/model_physics_test" --gtest_filter='*LoadingThreads*'
"$build/tests/model_import/model_import_test" --gtest_filter='MqoLoad*LoadingThreads*'
"$build/tests/movie/theora_decoder_test" --gtest_filter='*yuv420p_64x48*:*yuv444p*:TheoraOpen*'
"$build/tests/movie/movie_renderer_test"
"$build/tests/files/files_test" --gtest_filter='DirectFile.*'
"$build/tests/platform/platform_dsound_test"
"$build/tests/platform/platform_dshow_test"
"$build/tests/graphics/graphics_test" --gtest_filter='GraphicsTest.*Queued*:GraphicsTest.AFileThatIsMissingOrNoImageLeavesNoHandle:GraphicsTest.DrawableGraphsAndTheDrawTargetWhenTheyGo:GraphicsTest.AnEmptyGraphThatCannotBeMadeGivesMinusOne'
"$build/tests/graphics/font_test" --gtest_filter='FontHandleTest.Asynchronous*'
"$build/tests/sound/sound_test" --gtest_filter='EngineSound.LoadsRunAsLoadingJobs:EngineSound.Mp3LoadsOnLoadingThreads*:EngineSound.EndSoundLeavesNoBufferAndNoBlock'
"$build/tests/window/window_test" --gtest_filter='EngineWindow.OtherThreads*'
"$build/tests/movie/movie_test" --gtest_filter='Movies.MoviesOpenOutOfArchivesAndFromLoadingJobs:Movies.OtherFilesPlayThroughADirectShowGraph*:Movies.ADirectShowMovieShowsItsFirstFrame*'
