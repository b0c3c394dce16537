#!/usr/bin/env bash
# Benchmark of vaultix against the host's own copies and against the nearest
# peer tools (mtools on a FAT image, debugfs on an ext2 image).
#
#   bench/run.sh [--quick] [--runs N] [--keep] [--mount] [--mkimage] [--vaultix PATH | PATH]
#
#   --quick     smaller sizes and two runs: a smoke run of a few seconds
#   --runs N    timed runs per command (default 5; the median is reported)
#   --keep      leave the scratch folder under bench/out/ in place
#   --mount     also vaultix-mount beside fuse2fs (bench/mount_bench.py)
#   --mkimage   also vaultix-mkimage beside mke2fs -d and mkfs.fat + mcopy
#               (bench/mkimage_bench.py)
#   PATH        measure this vaultix binary instead of building one
#
# Without a binary, vaultix is built in build/bench (RelWithDebInfo).
# Everything the benchmark writes goes to a scratch folder under bench/out/,
# which is removed at the end; the resulting table is kept in
# bench/out/results.md.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

quick=0
runs=""
keep=0
vaultix=""
mount=0
mkimage=0
usage() { sed -n '5,13p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-2}"; }
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=1 ;;
        --runs) [ $# -ge 2 ] || usage; runs=$2; shift ;;
        --runs=*) runs=${1#--runs=} ;;
        --keep) keep=1 ;;
        --mount) mount=1 ;;
        --mkimage) mkimage=1 ;;
        --vaultix) [ $# -ge 2 ] || usage; vaultix=$2; shift ;;
        --vaultix=*) vaultix=${1#--vaultix=} ;;
        -h|--help) usage 0 ;;
        -*) echo "run.sh: unknown option $1" >&2; usage ;;
        *) vaultix=$1 ;;
    esac
    shift
done
if [ -n "$runs" ] && ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
    echo "run.sh: --runs needs a positive whole number" >&2
    exit 2
fi

# The check job: vaultix-check beside the binary measured, and the peers'
# own checkers (e2fsck from e2fsprogs, fsck.fat from dosfstools).
check=""
check_peers() {
    check="$(dirname "$vaultix")/vaultix-check"
    if ! [ -x "$check" ]; then
        echo "== check job skipped: no vaultix-check beside $vaultix"
        check=""
    fi
}
check_peers_found() {
    if have e2fsck; then peers+=(e2fsck); else echo "== peer e2fsck skipped: missing"; fi
    if have fsck.fat || { apt_install dosfstools && have fsck.fat; }; then
        peers+=(fsck.fat)
    else
        echo "== peer fsck.fat skipped: missing and could not be installed"
    fi
}

if [ -z "$vaultix" ]; then
    echo "== building vaultix in build/bench (RelWithDebInfo)"
    cmake -S "$root" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build/bench" -j"$(nproc)" --target vaultix vaultix-check vaultix-copy >/dev/null
    vaultix="$root/build/bench/vaultix"
fi
if ! [ -x "$vaultix" ]; then
    echo "run.sh: $vaultix is not an executable file" >&2
    exit 2
fi
vaultix=$(cd "$(dirname "$vaultix")" && pwd)/$(basename "$vaultix")
check_peers

# Peers: installed with apt-get when missing; a peer that cannot be installed
# is skipped and the benchmark goes on without it.
apt_updated=0
apt_install() {
    local pkg=$1 sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
            sudo="sudo -n"
        else
            return 1
        fi
    fi
    command -v apt-get >/dev/null || return 1
    if [ "$apt_updated" -eq 0 ]; then
        echo "== apt-get update"
        $sudo apt-get update -qq >/dev/null 2>&1 || true
        apt_updated=1
    fi
    echo "== apt-get install $pkg"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$pkg" >/dev/null 2>&1
}
have() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || [ -x "/sbin/$tool" ] || return 1
    done
}
peers=()
if have mcopy mdir mformat || { apt_install mtools && have mcopy mdir mformat; }; then
    peers+=(mtools)
else
    echo "== peer mtools skipped: mcopy/mdir/mformat missing and could not be installed"
fi
if have mke2fs debugfs || { apt_install e2fsprogs && have mke2fs debugfs; }; then
    peers+=(debugfs)
else
    echo "== peer debugfs skipped: mke2fs/debugfs missing and could not be installed"
fi
check_peers_found
export PATH="$PATH:/usr/sbin:/sbin"
# GNU time reports the peak memory of the command alone.
gnu_time=/usr/bin/time
if ! [ -x "$gnu_time" ] && ! { apt_install time && [ -x "$gnu_time" ]; }; then
    echo "== /usr/bin/time missing and could not be installed"
    gnu_time=""
fi

mkdir -p "$root/bench/out"
scratch=$(mktemp -d "$root/bench/out/work.XXXXXX")
cleanup() {
    if [ "$keep" -eq 1 ]; then
        echo "== scratch folder kept: $scratch"
    else
        rm -rf "$scratch"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

args=(--vaultix "$vaultix" --check "$check" --scratch "$scratch" --results "$root/bench/out/results.md"
      --peers "$(IFS=,; echo "${peers[*]-}")" --time "$gnu_time")
[ "$quick" -eq 1 ] && args+=(--quick)
[ -n "$runs" ] && args+=(--runs "$runs")
start=$(date +%s)
status=0
python3 "$here/bench.py" "${args[@]}" || status=$?
if [ "$mount" -eq 1 ] && [ "$status" -eq 0 ]; then
    echo "== vaultix-mount beside fuse2fs"
    cmake -S "$root" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build/bench" -j8 --target vaultix vaultix-mount fuse_ceiling >/dev/null
    mkdir -p "$scratch/mount"
    mount_args=(--bin "$root/build/bench" --scratch "$scratch/mount")
    [ "$quick" -eq 1 ] && mount_args+=(--quick)
    [ -n "$runs" ] && mount_args+=(--runs "$runs")
    python3 "$here/mount_bench.py" "${mount_args[@]}" || status=$?
fi
if [ "$mkimage" -eq 1 ] && [ "$status" -eq 0 ]; then
    echo "== vaultix-mkimage beside mke2fs -d and mkfs.fat + mcopy -s"
    cmake -S "$root" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build/bench" -j8 --target vaultix-mkimage >/dev/null
    mkdir -p "$scratch/mkimage"
    mkimage_args=(--bin "$root/build/bench" --scratch "$scratch/mkimage")
    [ "$quick" -eq 1 ] && mkimage_args+=(--quick)
    [ -n "$runs" ] && mkimage_args+=(--runs "$runs")
    python3 "$here/mkimage_bench.py" "${mkimage_args[@]}" || status=$?
fi
echo "== benchmark took $(( $(date +%s) - start )) s"
exit "$status"
