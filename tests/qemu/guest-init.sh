#!/bin/sh
# PID 1 of the emulated machine that GuestTest.cpp boots. It brings the ports up, then runs
# what the host types on the console, one command a line, each in a subshell of its own (a
# failing or exiting command must not end PID 1), and answers each with "@@ done STATUS".
# Lines that start with "@@ " are for the host; the kernel's own lines are not.
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
# Nothing but the host's commands and our answers on the console: no echo of what the host
# types, no kernel chatter about the adapter coming and going.
stty -echo
echo 1 >/proc/sys/kernel/printk

# Seconds since boot, to the hundredth: the guest's clock, so that QEMU's own delays between
# the host and the guest do not count in what is measured here.
now() {
    read -r up _ </proc/uptime
    echo "$up"
}

# until_true SECONDS COMMAND...: runs COMMAND every 10 ms until it succeeds; false when the
# time is up first.
until_true() {
    limit=$(($1 * 100))
    shift
    while ! "$@"; do
        limit=$((limit - 1))
        [ "$limit" -gt 0 ] || return 1
        usleep 10000
    done
}

# The serial ports as udev leaves them on Debian: group dialout, read and write for it.
open_ports_to_dialout() {
    for port in /dev/ttyS[0-9]* /dev/ttyUSB[0-9]*; do
        [ -e "$port" ] && chgrp dialout "$port" && chmod 660 "$port"
    done
}

usb_adapter() {
    ls /sys/bus/usb-serial/devices 2>/dev/null | grep -q ttyUSB
}

# The adapter's tty name once one is there (10 s at most); a still-held ttyUSB0 would make
# a new adapter ttyUSB1.
wait_adapter() {
    if until_true 10 usb_adapter; then
        open_ports_to_dialout
        echo "@@ adapter $(ls /sys/bus/usb-serial/devices | head -1)"
    else
        echo "@@ adapter none"
    fi
}

# Whether process PID still runs: one that has ended but not been waited for is a zombie,
# which kill -0 would still find.
running() {
    read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" && [ "$state" != Z ]
}

# flash NAME PORT [COMMAND]: one orn7 flash with the built-in container, its log in
# /tmp/NAME.log. Once the log shows the first frame sent, the host is told ("@@ mark NAME")
# and answers with an empty line when it has noted where QEMU's trace stands; then COMMAND
# runs, and "@@ NAME still-running yes" says that the run held the port all that time.
flash() {
    name=$1 port=$2 during=$3
    rm -f "/tmp/$name.log"
    start=$(now)
    timeout 60 orn7 flash --port "$port" --yes --log "/tmp/$name.log" >/dev/null 2>"/tmp/$name.err" &
    pid=$!
    if until_true 10 grep -qs '^\[[ 0-9.]*\] TX:' "/tmp/$name.log"; then
        echo "@@ mark $name"
        read -r _
        eval "$during"
        if running "$pid"; then
            echo "@@ $name still-running yes"
        else
            echo "@@ $name still-running no"
        fi
    else
        echo "@@ $name still-running never-sent"
    fi
    wait "$pid"
    status=$?
    end=$(now)
    echo "@@ $name exit $status"
    echo "@@ $name started $start"
    echo "@@ $name ended $end"
    sed "s/^/@@ $name stderr /" "/tmp/$name.err"
}

# A second orn7 flash on a port that a run holds (flash's run, $pid); WHO is root or a user
# name. The first run is held still meanwhile, so that it holds the port for as long as a
# loaded machine takes to start the second. Bounded as the first one is: a refusal is
# immediate, and one that never comes is an exit status of 143 to see, not a guest that
# stops answering.
second_flash() {
    who=$1 port=$2
    kill -STOP "$pid"
    if [ "$who" = root ]; then
        timeout 60 orn7 flash --port "$port" --yes </dev/null >/dev/null 2>/tmp/second.err
    else
        timeout 60 su -s /bin/sh "$who" -c "orn7 flash --port $port --yes" </dev/null >/dev/null 2>/tmp/second.err
    fi
    status=$?
    kill -CONT "$pid"
    echo "@@ second-$who exit $status"
    sed "s/^/@@ second-$who stderr /" /tmp/second.err
}

# The moment the adapter's tty leaves sysfs, in /tmp/gone: the kernel has removed it.
watch_removal() {
    rm -f /tmp/gone
    (
        until_true 60 eval '! [ -e /sys/class/tty/ttyUSB0 ]' && now >/tmp/gone
    ) &
}

# When ttyUSB0 left sysfs, and when the kernel first saw the adapter gone (its "USB
# disconnect" line, on the kernel log's own clock): the two are apart by whatever the
# driver's disconnect waited for.
report_removal() {
    until_true 10 test -s /tmp/gone && echo "@@ removed $(cat /tmp/gone)" || echo "@@ removed never"
    echo "@@ disconnect $(dmesg | sed -n 's/^\[ *\([0-9.]*\)\] usb .*: USB disconnect.*/\1/p' | tail -1)"
}

# The modem lines the 16550 driver holds on a port, as /proc/tty/driver/serial shows them
# (the kernel's own record of what TIOCMGET answers).
modem_lines() {
    echo "@@ modem-lines $(grep "^${1#ttyS}:" /proc/tty/driver/serial)"
}

latency() {
    echo "@@ latency $1 $(cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer)"
}

modprobe xhci-pci && modprobe ftdi_sio || echo "@@ modules failed"
wait_adapter
echo "@@ ready $(now)"
while IFS= read -r command; do
    (eval "$command")
    echo "@@ done $?"
done
