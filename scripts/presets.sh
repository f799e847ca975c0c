# Sourced by the scripts: configure and build one preset of CMakePresets.json.
# The presets ask for Ninja, which builds on every core; where Ninja is
# missing, or a build folder was made with another generator, that generator
# is used instead, and the build is given the job count (DATCONV_JOBS, default
# the number of processors).

# The preset's build folder, as CMakePresets.json names it.
preset_dir() {
  case "$1" in
    windows | bench | no-gtest) echo "build/$1" ;;
    *) echo "build/test-$1" ;;
  esac
}

# configure_preset PRESET [cmake arguments...], from the project's top.
configure_preset() {
  local preset=$1 cache made='' generator=()
  shift
  cache="$(preset_dir "$preset")/CMakeCache.txt"
  [ -f "$cache" ] && made=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
  if [ -n "$made" ]; then
    generator=(-G "$made")
  elif ! command -v ninja >/dev/null; then
    generator=(-G "Unix Makefiles")
  fi
  cmake --preset "$preset" "${generator[@]}" "$@"
}

# build_preset PRESET [cmake --build arguments...]
build_preset() {
  local preset=$1
  shift
  cmake --build --preset "$preset" -j "${DATCONV_JOBS:-$(nproc)}" "$@"
}
