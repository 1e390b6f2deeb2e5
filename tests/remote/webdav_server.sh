#!/bin/sh
# The WebDAV tests' own server, run on the host: Debian's apache2 with mod_dav and mod_dav_fs on
# 127.0.0.1 only, from a configuration written here into a scratch folder of its own, running as
# the unprivileged user "nobody". Four folders: /open/ (no login), /basic/ (Basic login),
# /digest/ (Digest login, realm "Tarvok DAV") and /readonly/ (reads only); the user is "alice"
# with the password given. Each command's last act is writing its answer file (by a rename).
#   webdav_server.sh start PORT PASSWORD ANSWER [TLSPORT CERT KEY]
#       the answer is "PID ROOT": the server's process and the scratch folder whose "dav"
#       folder holds the served files (dav/open, dav/basic, dav/digest, dav/readonly). With
#       TLSPORT the same folders are also served over HTTPS there, with the certificate and key
#       given (PEM files). The server ends by itself after ten minutes at the latest.
#   webdav_server.sh stop PID ROOT ANSWER
#       stops the server and removes the scratch folder.
answer() { printf '%s\n' "$2" > "$1.tmp"; mv "$1.tmp" "$1"; }
case "$1" in
start)
    port=$2 password=$3 ans=$4 tlsport=$5 cert=$6 key=$7
    root=$(mktemp -d /tmp/tarvok-webdav.XXXXXX) || { answer "$ans" "mktemp failed"; exit 0; }
    chmod 755 "$root"
    mkdir -p "$root/dav/open" "$root/dav/basic" "$root/dav/digest" "$root/dav/readonly" "$root/run" "$root/logs"
    printf 'read me' > "$root/dav/readonly/kept.txt"
    mods=/usr/lib/apache2/modules
    tls=
    if [ -n "$tlsport" ]; then
        cp "$cert" "$root/tls.pem" && cp "$key" "$root/tls.key" || { answer "$ans" "no certificate"; exit 0; }
        tls="LoadModule socache_shmcb_module $mods/mod_socache_shmcb.so
LoadModule ssl_module $mods/mod_ssl.so
SSLSessionCache none
Listen 127.0.0.1:$tlsport
<VirtualHost 127.0.0.1:$tlsport>
    SSLEngine on
    SSLCertificateFile \"$root/tls.pem\"
    SSLCertificateKeyFile \"$root/tls.key\"
</VirtualHost>"
    fi
    htpasswd -b -c "$root/basic.users" alice "$password" 2>"$root/logs/setup.err" >/dev/null
    # htdigest asks for the password twice on its terminal; the digest line is written directly.
    printf 'alice:Tarvok DAV:%s\n' "$(printf 'alice:Tarvok DAV:%s' "$password" | md5sum | cut -d' ' -f1)" > "$root/digest.users"
    mods=/usr/lib/apache2/modules
    cat > "$root/httpd.conf" <<CONF
ServerRoot "$root"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$root/run/httpd.pid"
ErrorLog "$root/logs/error.log"
LogLevel warn
LoadModule mpm_event_module $mods/mod_mpm_event.so
LoadModule authn_core_module $mods/mod_authn_core.so
LoadModule authn_file_module $mods/mod_authn_file.so
LoadModule authz_core_module $mods/mod_authz_core.so
LoadModule authz_user_module $mods/mod_authz_user.so
LoadModule auth_basic_module $mods/mod_auth_basic.so
LoadModule auth_digest_module $mods/mod_auth_digest.so
LoadModule dav_module $mods/mod_dav.so
LoadModule dav_fs_module $mods/mod_dav_fs.so
LoadModule alias_module $mods/mod_alias.so
DavLockDB "$root/run/davlock"
DocumentRoot "$root/dav"
Timeout 60
KeepAlive On
MaxKeepAliveRequests 0
<Directory "$root/dav">
    Dav On
    Options None
    AllowOverride None
    Require all granted
</Directory>
<Directory "$root/dav/basic">
    AuthType Basic
    AuthName "Tarvok DAV"
    AuthBasicProvider file
    AuthUserFile "$root/basic.users"
    Require valid-user
</Directory>
<Directory "$root/dav/readonly">
    <LimitExcept GET HEAD OPTIONS PROPFIND>
        Require all denied
    </LimitExcept>
</Directory>
$tls
<Directory "$root/dav/digest">
    AuthType Digest
    AuthName "Tarvok DAV"
    AuthDigestDomain /digest/
    AuthDigestProvider file
    AuthUserFile "$root/digest.users"
    Require valid-user
</Directory>
CONF
    chown -R nobody:nogroup "$root"
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
        timeout 600 /usr/sbin/apache2 -f "$root/httpd.conf" -DFOREGROUND </dev/null >"$root/logs/stdout.log" 2>&1 &
    pid=$!
    i=0
    while [ $i -lt 200 ] && kill -0 $pid 2>/dev/null; do
        if [ -s "$root/run/httpd.pid" ]; then answer "$ans" "$pid $root"; exit 0; fi
        sleep 0.05
        i=$((i + 1))
    done
    answer "$ans" "apache2: $(cat "$root/logs/stdout.log" "$root/logs/error.log" 2>/dev/null)"
    ;;
stop)
    kill "$2" 2>/dev/null
    i=0
    while [ $i -lt 100 ] && kill -0 "$2" 2>/dev/null; do sleep 0.05; i=$((i + 1)); done
    case "$3" in /tmp/tarvok-webdav.*) rm -rf "$3" ;; esac
    answer "$4" stopped
    ;;
esac
