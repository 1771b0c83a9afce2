#!/usr/bin/env bash
# The real-kernel test: boots Debian's own kernel (which ships usbip-core and
# vhci-hcd) under qemu with software emulation, and runs test_kernel_e2e
# inside it against the real vhci_hcd: the driver alone, then the whole client
# (daemon, simulated server as its own process, control commands).
#
# The guest gets the host's /usr and /etc read-only and the build tree over
# 9p, so the normally built binaries run there unchanged. The kernel and
# busybox packages are downloaded once (apt-get download) and kept, reduced to
# what the guest needs, in ~/.cache/orvclient/kernel-e2e (ORV_E2E_CACHE).
#
#   scripts/kernel-e2e.sh              installs what is missing, builds build/test, runs
#   scripts/kernel-e2e.sh BUILD_DIR    runs against a built tree, installs nothing (CTest)
#
# The verdict comes from the "RESULT:" lines the guest prints on its console,
# never from qemu's exit status (a guest panic still ends qemu with 0).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

fail() {
    echo "KERNEL-E2E FAIL: $*" >&2
    exit 1
}

if [ $# -eq 0 ]; then
    install_packages
    BUILD="$ROOT/build/test"
    build "$BUILD" RelWithDebInfo "${TEST_BUILD_OPTIONS[@]}"
else
    BUILD="$(cd "$1" 2>/dev/null && pwd)" || fail "no build directory $1"
fi
[ -x "$BUILD/tests/test_kernel_e2e" ] || fail "$BUILD/tests/test_kernel_e2e is not built"

for tool in qemu-system-x86_64:qemu-system-x86 depmod:kmod modprobe:kmod xz:xz-utils apt-get:apt dpkg-deb:dpkg; do
    command -v "${tool%%:*}" >/dev/null ||
        fail "this machine cannot run the real-kernel test: ${tool%%:*} is missing (Debian package ${tool##*:}, listed in packages.txt)"
done

# --- Kernel and busybox, cached between runs --------------------------------
CACHE="${ORV_E2E_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvclient/kernel-e2e}"
mkdir -p "$CACHE" || fail "cannot create the package cache $CACHE"
exec 9>"$CACHE/.lock"
flock 9  # another run (or build tree) may be filling the cache right now

# The kernel Debian currently ships (apt's lists say which).
KPKG="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
KVER="${KPKG#linux-image-}"
newest_cached() { ls -d "$CACHE"/*/ready 2>/dev/null | sort -V | tail -1 | xargs -r dirname | xargs -r basename; }

MODULES=(vhci-hcd cdc-acm usbhid hid-generic evdev uvcvideo 9p 9pnet_virtio virtio_pci)
# Downloads a kernel and busybox and keeps what the guest needs: the kernel
# image, busybox, and the modules it loads (dependencies first, uncompressed).
fetch() {
    local dl
    echo "Fetching $KPKG and busybox-static into $CACHE"
    dl="$(mktemp -d "$CACHE/dl.XXXXXX")"
    if ! (cd "$dl" && apt-get download "$KPKG" busybox-static >/dev/null); then
        rm -rf "$dl"
        return 1
    fi
    mkdir -p "$dl/k" "$dl/bb"
    dpkg-deb -x "$dl/$KPKG"_*.deb "$dl/k"
    dpkg-deb -x "$dl"/busybox-static_*.deb "$dl/bb"
    depmod -b "$dl/k" "$KVER"
    rm -rf "${CACHE:?}/$KVER" && mkdir -p "$CACHE/$KVER/mods"
    cp "$dl/k/boot/vmlinuz-$KVER" "$CACHE/$KVER/vmlinuz"
    cp "$dl/bb/bin/busybox" "$CACHE/$KVER/busybox"
    for m in "${MODULES[@]}"; do
        modprobe -d "$dl/k" -S "$KVER" --show-depends "$m" | awk '/^insmod/ {print $2}'
    done | awk '!seen[$0]++' | while read -r path; do
        name="$(basename "$path")"
        case "$name" in
            *.xz) xz -dc "$path" > "$CACHE/$KVER/mods/${name%.xz}"; name="${name%.xz}" ;;
            *) cp "$path" "$CACHE/$KVER/mods/" ;;
        esac
        echo "$name"
    done > "$CACHE/$KVER/mods/order"
    rm -rf "$dl"
    echo "${MODULES[*]}" > "$CACHE/$KVER/ready"
}
# A cached kernel is ready when it holds the modules asked for now.
ready() { [ "$(cat "$CACHE/$1/ready" 2>/dev/null)" = "${MODULES[*]}" ]; }

if [ -z "$KVER" ] || { ! ready "$KVER" && ! fetch; }; then
    # No network or stale lists: a kernel cached by an earlier run does as well.
    KVER="$(newest_cached)"
    [ -n "$KVER" ] ||
        fail "could not download ${KPKG:-a linux-image-amd64 kernel} and busybox-static (no network or stale apt lists?), and nothing is cached in $CACHE"
    echo "Using the cached kernel $KVER"
    KPKG="linux-image-$KVER"
fi
flock -u 9
K="$CACHE/$KVER"

# --- The initramfs ------------------------------------------------------------
WORK="$BUILD/kernel-e2e"
rm -rf "$WORK" && mkdir -p "$WORK/initrd/bin" "$WORK/initrd/newroot"
cp "$K/busybox" "$WORK/initrd/bin/"
# A sanitizer build takes its suppressions into the guest (the caller's
# options after them) and stretches the guest's waits.
GUEST_ENV=()
case "$(sed -n 's/^ORV_SANITIZE:STRING=//p' "$BUILD/CMakeCache.txt" 2>/dev/null)" in
    thread)
        cp "$ROOT/tests/tsan.supp" "$WORK/tsan.supp"
        GUEST_ENV=("TSAN_OPTIONS=suppressions=$WORK/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}" ORV_E2E_TIME_SCALE=4) ;;
    address)
        GUEST_ENV=(ORV_E2E_TIME_SCALE=4 ${ASAN_OPTIONS:+"ASAN_OPTIONS=$ASAN_OPTIONS"}) ;;
esac
cp -r "$K/mods" "$WORK/initrd/mods"
cat > "$WORK/initrd/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev
mount -t proc proc /proc && mount -t sysfs sysfs /sys && mount -t devtmpfs devtmpfs /dev
for m in \$(cat /mods/order); do insmod /mods/\$m || echo "RESULT: insmod \$m FAIL"; done
ip link set lo up
R=/newroot
mkdir -p \$R/usr \$R/etc \$R/proc \$R/sys \$R/dev \$R/tmp \$R/run \$R/var
ln -s ../run \$R/var/run
mount -t 9p -o trans=virtio,version=9p2000.L,ro hostusr \$R/usr
mount -t 9p -o trans=virtio,version=9p2000.L,ro hostetc \$R/etc
# The host's font cache: without it every window program scans all fonts
# first, which under software emulation takes longer than a connection waits.
mkdir -p \$R/var/cache/fontconfig
mount -t 9p -o trans=virtio,version=9p2000.L,ro hostfontcache \$R/var/cache/fontconfig 2>/dev/null || true
for l in bin sbin lib lib64; do ln -s usr/\$l \$R/\$l; done
mount --bind /proc \$R/proc; mount --bind /sys \$R/sys; mount --bind /dev \$R/dev
# /tmp first: the build tree may lie below it and must not be hidden.
mount -t tmpfs tmpfs \$R/tmp
mkdir -p \$R$BUILD
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 build \$R$BUILD
chroot \$R /usr/bin/env -i PATH=/usr/sbin:/usr/bin ORV_REAL_VHCI=1 HOME=/tmp ${GUEST_ENV[*]} $BUILD/tests/test_kernel_e2e
echo "RESULT: exit \$?"
dmesg | grep -iE 'vhci|usb [0-9]+-|cdc_acm|uvcvideo|input:' | tail -60
poweroff -f
EOF
chmod +x "$WORK/initrd/init"
(cd "$WORK/initrd" && find . | "$K/busybox" cpio -o -H newc 2>/dev/null | gzip -1) > "$WORK/initrd.gz"

# --- The guest ----------------------------------------------------------------
FONT_CACHE_SHARE=()
[ -d /var/cache/fontconfig ] &&
    FONT_CACHE_SHARE=(-virtfs local,path=/var/cache/fontconfig,mount_tag=hostfontcache,security_model=none,readonly=on)
echo "Booting $KPKG under qemu (software emulation)"
timeout 900 qemu-system-x86_64 -accel tcg -m 1024 -smp 2 -nodefaults -no-user-config -display none \
    -serial stdio -no-reboot -kernel "$K/vmlinuz" -initrd "$WORK/initrd.gz" \
    -append "console=ttyS0 panic=-1 quiet" \
    -virtfs local,path=/usr,mount_tag=hostusr,security_model=none,readonly=on \
    -virtfs local,path=/etc,mount_tag=hostetc,security_model=none,readonly=on \
    "${FONT_CACHE_SHARE[@]}" \
    -virtfs local,path="$BUILD",mount_tag=build,security_model=none \
    < /dev/null 2>&1 | tr -d '\r' | tee "$WORK/guest.log"
rc=${PIPESTATUS[0]}

echo "=== Guest results ($KPKG)"
grep '^RESULT: ' "$WORK/guest.log" || true
results="$(grep -c '^RESULT: ' "$WORK/guest.log" || true)"
[ "$results" -gt 0 ] || fail "the guest printed no result line (qemu status $rc): qemu could not boot the kernel here, or the guest died; see $WORK/guest.log"
grep -q '^RESULT: exit 0$' "$WORK/guest.log" || fail "the guest's test run did not end with exit 0 (qemu status $rc)"
! grep -qE '^RESULT: .* (FAIL|SKIP)$' "$WORK/guest.log" || fail "a case failed or skipped in the guest"
grep -qE '^RESULT: WholeClientTest\..* PASS$' "$WORK/guest.log" || fail "the whole-client cases did not run"
grep -qE '^RESULT: KVMAdapterTest\..* PASS$' "$WORK/guest.log" || fail "the KVM adapter case did not run"
echo "KERNEL-E2E PASS"
