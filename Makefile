# The user's entry. `make test` and `make demo` set up everything a fresh machine needs.
.PHONY: all deps build test times demo asan tsan m32 mingw arm bench fuzz format clean

# Debian packages that the build, the tests and the tools need.
PACKAGES := g++ cmake ninja-build make libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev \
            clang-format tshark libcli11-dev python3-can binutils-mingw-w64-x86-64 \
            g++-i686-linux-gnu g++-mingw-w64-i686 tmux \
            g++-arm-linux-gnueabihf qemu-user

all: build

# As many tests at once as this process may use CPUs (nproc follows taskset and cgroup limits): those on
# the board's virtual clock, whose host time is their work, and apart from them those that keep real time
# (ctest label realtime).
CTEST := ctest -j $(shell nproc)
CTEST_VIRTUAL := $(CTEST) -LE "realtime|mixed"
CTEST_REALTIME := $(CTEST) -L realtime

# A developer's rebuilds go through ccache when it is installed (a fresh machine builds without it), with
# the sloppiness that precompiled headers need. A launcher set in the environment stays.
ifneq ($(shell command -v ccache),)
export CMAKE_C_COMPILER_LAUNCHER ?= ccache
export CMAKE_CXX_COMPILER_LAUNCHER ?= ccache
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime
endif

# Each variant's build and test times, as `make test` shows them at its end (seconds, wall time).
TIMES := $(CURDIR)/.test-times

# The times noted since `make test` began (`make times`): per variant, its build (configure included) and
# its tests. Steps that ran side by side each count whole.
show_times = awk -v variants="default asan tsan m32 arm mingw fuzz" '{ seen[$$1] = 1; t[$$1, $$2] += $$3; all += $$3 } \
	  END { printf "%-8s %8s %8s\n", "variant", "build s", "tests s"; n = split(variants, v, " "); \
	        for (i = 1; i <= n; i++) if (v[i] in seen) printf "%-8s %8d %8d\n", v[i], t[v[i], "build"], t[v[i], "tests"]; \
	        printf "%-8s %17d\n", "total", all }' $(TIMES) 2>/dev/null || true

# $(call timed,VARIANT,STEP,COMMAND): runs the command and notes its time under the variant and step
# (build or tests); a failure names them, shows the times so far and stops the run there (in `make test`,
# its whole process group).
timed = @echo '$(3)'; start=$$(date +%s); $(3) || { echo "make: the $(1) variant failed in its $(2)"; $(show_times); \
                                          $(if $(SUITE),kill -TERM 0;) exit 1; }; \
        echo "$(1) $(2) $$(($$(date +%s) - start))" >> $(TIMES)

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing: $$missing"; \
	    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	  else \
	    echo "Missing packages. Run: sudo apt-get update && sudo apt-get install -y $$missing"; exit 1; \
	  fi; \
	fi

build/build.ninja: | deps
	$(call timed,default,build,cmake --preset default)

build default-build: deps build/build.ninja
	$(call timed,default,build,$(BESIDE_TESTS) cmake --build --preset default)

default-tests:
	$(call timed,default,tests,$(CTEST_VIRTUAL) --preset default)

default-realtime:
	$(call timed,default,tests,$(CTEST_REALTIME) --preset default)

# The whole suite, then the same suite under the address+undefined and thread sanitizers, as 32-bit
# x86 programs and as 32-bit ARM programs under emulation, the board's code compiled against the real
# Win32 headers, then a short bounded run of the request fuzzer. Its steps run in a make of their own
# (SUITE=1), in this order: the builds one after another; each variant's tests on the virtual clock
# (VARIANT-tests) once its build is done; its real-time tests (VARIANT-realtime) after them and after the
# next build, with nothing beside them, as their waits depend on the load (on 2 CPUs a real-time runner
# test failed beside a build); the two mixed 32-bit runs, which keep real time too, one after the other
# once both 32-bit suites have passed (beside each other, on a busy machine, both lost frames). SUITE_JOBS=2
# runs each variant's virtual-clock tests beside the next build. It is not the default: the tests keep the
# CPUs busy as a build does: pinned to 2 CPUs, each pair took 3 to 8 % less time beside each other than one
# after the other (the whole 29 min 12 s against 30 min 16 s), and the tests an eighth to two thirds longer.
# The first step that fails names itself and ends the others; the run ends with the time each variant took.
SUITE_STEPS := default-tests default-realtime asan-tests asan-realtime tsan-tests tsan-realtime m32-tests \
               m32-realtime arm-tests arm-realtime mingw-build fuzz-tests m32-mixed arm-mixed
SUITE_JOBS ?= 1
test: deps
	@rm -f $(TIMES); start=$$(date +%s); \
	setsid $(MAKE) --no-print-directory -j $(SUITE_JOBS) SUITE=1 $(SUITE_STEPS) & suite=$$!; \
	trap 'kill -TERM -$$suite 2>/dev/null' INT TERM; \
	wait $$suite || exit 1; \
	$(show_times); echo "make test: $$(($$(date +%s) - start)) s in all"

# A build beside tests gives way to them: their boards' threads, which on a virtual board hand over to
# each other thousands of times a second on one CPU. It runs as an idle-class job (SCHED_IDLE), only where
# they leave a CPU free: the plain virtual-clock tests took 145 s beside it (92 s alone), and twice as long
# beside a build at nice 10 (185 s, 94 s alone), where the pair took longer than one after the other. One
# step at a time, nothing runs beside a build, which keeps its priority: on a machine busy with other work
# an idle-class build would hardly run.
ifdef SUITE
BESIDE_TESTS := $(if $(filter 1,$(SUITE_JOBS)),,chrt --idle 0)
# $(call pipeline,VARIANT,NEXT-BUILD,NEXT-TESTS,LATER-BUILD): VARIANT's tests beside the next build, then its
# real-time tests alone; after them the next tests beside the build after that.
define pipeline
$(1)-tests: | $(1)-build
$(1)-realtime: | $(1)-tests $(2)
$(3): | $(1)-realtime
$(if $(4),$(4): | $(2) $(1)-realtime)
endef
asan-build: | default-build
$(eval $(call pipeline,default,asan-build,asan-tests,tsan-build))
$(eval $(call pipeline,asan,tsan-build,tsan-tests,m32-build))
$(eval $(call pipeline,tsan,m32-build,m32-tests,arm-build))
$(eval $(call pipeline,m32,arm-build,arm-tests,mingw-build))
# The fuzzer comes with the asan tree; its run comes after the last real-time tests.
$(eval $(call pipeline,arm,mingw-build,fuzz-tests,))
m32-mixed: | fuzz-tests
arm-mixed: | m32-mixed
endif

times:
	@$(show_times)

# Only what the demo runs: boardsim (with the drivers its board loads), the console, the switchers and
# the backlight page that boardsim panel loads.
DEMO_TARGETS := boardsim VELMORA FUNCNET FUNCDISK FUNCPORT Lumivex

# make demo CLOCK=virtual: on a board whose clock is virtual.
CLOCK ?= real
demo: deps build/build.ninja
	cmake --build --preset default --target $(DEMO_TARGETS)
	tools/demo --clock $(CLOCK)

# The variants of CMakePresets.json: VARIANT-build and VARIANT-tests, and `make VARIANT` for both. The
# 32-bit ones (4-byte pointers and long, as on the board; ARM under qemu-arm) also have VARIANT-mixed: their
# console against the native board and peer of build/ (so `make m32` and `make arm` build that first).
PRESETS := asan tsan m32 arm
.PHONY: default-build default-tests default-realtime $(foreach p,$(PRESETS),$(p)-build $(p)-tests $(p)-realtime) \
        m32-mixed arm-mixed mingw-build fuzz-build fuzz-tests

$(PRESETS:%=build-%/build.ninja): build-%/build.ninja: | deps
	$(call timed,$*,build,cmake --preset $*)

$(PRESETS:%=%-build): %-build: build-%/build.ninja
	$(call timed,$*,build,$(BESIDE_TESTS) cmake --build --preset $*)

$(PRESETS:%=%-tests): %-tests:
	$(call timed,$*,tests,$(CTEST_VIRTUAL) --preset $*)

$(PRESETS:%=%-realtime): %-realtime:
	$(call timed,$*,tests,$(CTEST_REALTIME) --preset $*)

m32-mixed arm-mixed: %-mixed:
	$(call timed,$*,tests,ctest --preset $* -L mixed)

asan tsan: %: deps
	@$(MAKE) --no-print-directory $*-build && $(MAKE) --no-print-directory $*-tests && \
	  $(MAKE) --no-print-directory $*-realtime

m32 arm: %: build
	@$(MAKE) --no-print-directory $*-build && $(MAKE) --no-print-directory $*-tests && \
	  $(MAKE) --no-print-directory $*-realtime && $(MAKE) --no-print-directory $*-mixed

# The deliverables and the SDK headers compiled (not linked, not run) against mingw-w64's Win32 headers.
build-mingw/build.ninja: | deps
	$(call timed,mingw,build,cmake -S tests/win32 -B build-mingw -G Ninja --toolchain $(CURDIR)/cmake/toolchains/i686-w64-mingw32.cmake)

mingw mingw-build: deps build-mingw/build.ninja
	$(call timed,mingw,build,$(BESIDE_TESTS) cmake --build build-mingw)

# A short bounded run of the board's request fuzzer; FUZZ_SECONDS for a longer one. It is a target of
# the asan tree (clang, with the fuzzer's coverage on every target), which `make fuzz` builds no further
# than it needs.
FUZZ_SECONDS ?= 20
fuzz: deps
	@$(MAKE) --no-print-directory fuzz-build && $(MAKE) --no-print-directory fuzz-tests

fuzz-build: build-asan/build.ninja
	$(call timed,fuzz,build,$(BESIDE_TESTS) cmake --build --preset asan --target request_fuzzer request_seeds)

fuzz-tests:
	$(call timed,fuzz,tests,mkdir -p build-asan/corpus && build-asan/bin/request_seeds build-asan/seeds && \
	  build-asan/bin/request_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 build-asan/corpus build-asan/seeds)

build-bench/build.ninja: | deps
	cmake --preset bench

bench: deps build-bench/build.ninja
	cmake --build --preset bench && bench/run

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-m32 build-arm build-mingw build-bench $(TIMES)
