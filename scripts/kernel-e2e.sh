#!/usr/bin/env bash
# Runs the driver's real-kernel test: boots Debian's own kernel (which ships
# usbip-core and vhci-hcd) under qemu with software emulation, and runs
# test_kernel_e2e inside it against the real vhci_hcd.
#
# The guest gets the host's /usr and /etc read-only and the build tree over
# 9p, so the normally built binary runs there unchanged. Needs root (apt) on
# the first run; the kernel and busybox packages are cached in the build tree.
#
#   scripts/kernel-e2e.sh [build dir, default build/test]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD="$(cd "${1:-$ROOT/build/test}" 2>/dev/null && pwd || true)"
if [ -z "$BUILD" ] || [ ! -x "$BUILD/tests/test_kernel_e2e" ]; then
    install_packages
    BUILD="$ROOT/build/test"
    build "$BUILD" RelWithDebInfo -DORV_BUILD_TESTS=ON
fi

need=()
for tool in qemu-system-x86_64:qemu-system-x86 depmod:kmod xz:xz-utils; do
    command -v "${tool%%:*}" >/dev/null || need+=("${tool##*:}")
done
if [ ${#need[@]} -gt 0 ]; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

WORK="$BUILD/kernel-e2e"
mkdir -p "$WORK"
cd "$WORK"

# Debian's current kernel and a static busybox, downloaded once.
KPKG="$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
KVER="${KPKG#linux-image-}"
if [ ! -f "k/boot/vmlinuz-$KVER" ]; then
    rm -rf k bb ./*.deb
    apt-get download "$KPKG" busybox-static >/dev/null
    mkdir -p k bb
    dpkg-deb -x "$KPKG"_*.deb k
    dpkg-deb -x busybox-static_*.deb bb
    depmod -b k "$KVER"
fi

# The initramfs: busybox, the USB/IP and 9p modules with their dependencies, /init.
rm -rf initrd && mkdir -p initrd/bin initrd/mods initrd/newroot
cp bb/bin/busybox initrd/bin/
for m in vhci-hcd 9p 9pnet_virtio virtio_pci; do
    modprobe -d k -S "$KVER" --show-depends "$m" | awk '/^insmod/ {print $2}'
done | awk '!seen[$0]++' > modules.txt
while read -r path; do
    name="$(basename "$path")"
    case "$name" in *.xz) xz -dc "$path" > "initrd/mods/${name%.xz}"; name="${name%.xz}" ;; *) cp "$path" initrd/mods/ ;; esac
    echo "$name"
done < modules.txt > initrd/mods/order
cat > initrd/init <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc 2>/dev/null || { mkdir -p /proc /sys /dev; mount -t proc proc /proc; }
mkdir -p /sys /dev && mount -t sysfs sysfs /sys && mount -t devtmpfs devtmpfs /dev
for m in \$(cat /mods/order); do insmod /mods/\$m || echo "RESULT: insmod \$m failed"; done
R=/newroot
mkdir -p \$R/usr \$R/etc \$R/proc \$R/sys \$R/dev \$R/tmp \$R$BUILD
mount -t 9p -o trans=virtio,version=9p2000.L,ro hostusr \$R/usr
mount -t 9p -o trans=virtio,version=9p2000.L,ro hostetc \$R/etc
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 build \$R$BUILD
for l in bin sbin lib lib64; do ln -s usr/\$l \$R/\$l; done
mount --bind /proc \$R/proc; mount --bind /sys \$R/sys; mount --bind /dev \$R/dev; mount -t tmpfs tmpfs \$R/tmp
chroot \$R /usr/bin/env -i PATH=/usr/sbin:/usr/bin ORV_REAL_VHCI=1 HOME=/tmp $BUILD/tests/test_kernel_e2e
echo "RESULT: exit \$?"
dmesg | grep -iE 'vhci|usb 1-' | tail -40
poweroff -f
EOF
chmod +x initrd/init
(cd initrd && find . | "$WORK/bb/bin/busybox" cpio -o -H newc 2>/dev/null | gzip -1) > initrd.gz

timeout 300 qemu-system-x86_64 -accel tcg -m 1024 -smp 2 -nodefaults -no-user-config -display none \
    -serial stdio -no-reboot -kernel "k/boot/vmlinuz-$KVER" -initrd initrd.gz \
    -append "console=ttyS0 panic=-1 quiet" \
    -virtfs local,path=/usr,mount_tag=hostusr,security_model=none,readonly=on \
    -virtfs local,path=/etc,mount_tag=hostetc,security_model=none,readonly=on \
    -virtfs local,path="$BUILD",mount_tag=build,security_model=none \
    | tee guest.log
# qemu's own status says nothing about the guest: judge by the result line.
grep -q "RESULT: exit 0" guest.log
