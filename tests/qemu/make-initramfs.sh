#!/bin/sh
# The emulated machine's own initramfs: busybox, orn7 with the libraries it loads, the
# guest's init, and a user who is not root (tech, in dialout). The kernel's modules come in
# a second archive from scripts/guest-kernel, appended when the machine boots.
# make-initramfs.sh OUTPUT ORN7 INIT BUSYBOX STRIP
set -eu
output=$1 orn7=$2 init=$3 busybox=$4 strip=$5
root=$output.d
rm -rf "$root"
for dir in proc sys dev tmp root home/tech etc bin sbin usr/bin usr/sbin; do
    mkdir -p "$root/$dir"
done

cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list-full); do
    [ -e "$root/$applet" ] || ln -s /bin/busybox "$root/$applet"
done
cp "$init" "$root/init"
chmod 755 "$root/init"

# Without its debugging information: a fraction of the size, and the guest reads all of it.
"$strip" --strip-debug -o "$root/usr/bin/orn7" "$orn7"
# The libraries at the paths the loader looks for them, the loader at the one in the
# program's header.
for library in $(ldd "$orn7" | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p'); do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
done

cat >"$root/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
tech:x:1000:1000:technician:/home/tech:/bin/sh
EOF
cat >"$root/etc/group" <<'EOF'
root:x:0:
dialout:x:20:tech
tech:x:1000:
EOF

(cd "$root" && find . | "$busybox" cpio -o -H newc -R 0:0 2>/dev/null) >"$output.tmp"
mv "$output.tmp" "$output"
rm -rf "$root"
