#!/bin/sh
# The local update server of the self-update tests, run on the host: certificates made with
# openssl, and a loopback-only HTTPS server (https_files.mjs beside this script) that serves the
# files of one folder, every connection on its own. Each command's last act is writing its answer
# file (by a rename).
#   update_server.sh certs DIR ANSWER
#       DIR/ca.pem and ca.der: a test certificate authority; DIR/server.pem and server.key: a
#       certificate for 127.0.0.1 from it; DIR/stranger.pem and stranger.key: one for the same
#       address from an authority nobody trusts.
#   update_server.sh serve DIR CERT KEY ANSWER
#       serves DIR on 127.0.0.1 at a port the system picks; the answer is "PID PORT". The server
#       ends by itself after five minutes at the latest.
#   update_server.sh stop PID ANSWER
#       the answer is "stopped", or "gone before the stop" when the server had ended already.
here=$(cd "$(dirname "$0")" && pwd)
answer() { printf '%s\n' "$2" > "$1.tmp"; mv "$1.tmp" "$1"; }
case "$1" in
certs)
    dir=$2
    ext="$dir/server.ext"
    printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' > "$ext"
    make_ca() {  # name subject
        openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -keyout "$dir/$1.key" -out "$dir/$1.pem" \
            -subj "$2" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>>"$dir/certs.err"
    }
    make_leaf() {  # name ca
        openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$dir/$1.key" -out "$dir/$1.csr" -subj "/CN=127.0.0.1" 2>>"$dir/certs.err" &&
        openssl x509 -req -sha256 -days 2 -in "$dir/$1.csr" -CA "$dir/$2.pem" -CAkey "$dir/$2.key" -CAcreateserial \
            -out "$dir/$1.pem" -extfile "$ext" 2>>"$dir/certs.err"
    }
    if make_ca ca "/CN=Tarvok Update Test CA" && make_ca stranger-ca "/CN=Tarvok Stranger CA" &&
       make_leaf server ca && make_leaf stranger stranger-ca &&
       openssl x509 -in "$dir/ca.pem" -outform DER -out "$dir/ca.der" 2>>"$dir/certs.err"; then
        answer "$3" ok
    else
        answer "$3" "openssl: $(cat "$dir/certs.err")"
    fi
    ;;
serve)
    cd "$2" || { answer "$5" "no folder $2"; exit 0; }
    log="$5.log"
    : > "$log"
    # (not openssl s_server -HTTP: it serves one connection at a time and takes the next only once
    # the client closed its end. It answers a missing file with a 200 without a length, so the client
    # reads to the connection's end, and the system's HTTPS client under Wine waits for that end
    # while s_server waits for the client: each such request took its whole time limit, and every
    # request behind it waited as well)
    timeout 300 node "$here/https_files.mjs" "$3" "$4" </dev/null >"$log" 2>&1 &
    pid=$!
    port=
    i=0
    while [ $i -lt 200 ] && [ -z "$port" ] && kill -0 $pid 2>/dev/null; do
        port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$log")
        [ -n "$port" ] || sleep 0.05
        i=$((i + 1))
    done
    if [ -n "$port" ]; then answer "$5" "$pid $port"; else answer "$5" "server: $(cat "$log")"; fi
    ;;
stop)
    if kill "$2" 2>/dev/null; then answer "$3" stopped; else answer "$3" "gone before the stop"; fi
    ;;
esac
