#!/bin/bash
# Sending a message with a 20 MB attachment through the test bed's Postfix:
# the whole send request of tarvel.cgi (the posted form read, the upload
# stored, the POP3 login check, the SMTP dialogue with the attachment
# encoded on the way out) beside Python's smtplib sending the same message
# built with the email package, in one run. Wall time and peak memory
# (maximum resident set, /usr/bin/time -v) of each. Not a test: it prints
# figures.
#
#   bench/bench_send.sh [N] [MB]   N rounds (default 3) of an MB-megabyte
#                                  attachment (default 20)
#
# Uses the running test bed named by TARVEL_SERVERS_ENV, or starts one (root).
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-3}
mb=${2:-20}
# shellcheck source=bench/testbed.sh
. bench/testbed.sh
# shellcheck disable=SC1090
. "$TARVEL_SERVERS_ENV"
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${dir:-}" ] && bash "$servers" stop "$dir"' EXIT
chmod 755 "$work"

/usr/bin/python3 - "$n" "$mb" "$work" <<'PY'
import hashlib, os, re, smtplib, statistics, subprocess, sys, time, urllib.parse, urllib.request, uuid
from email.message import EmailMessage

n, mb, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
env = dict(l.split("=", 1) for l in open(os.environ["TARVEL_SERVERS_ENV"]).read().split() if "=" in l)
env = {k: v.strip('"') for k, v in env.items()}
addr, url, cgi_dir = env["TARVEL_ADDR"], env["TARVEL_URL"], env["TARVEL_DIR"] + "/www/cgi-bin"
user, password = "bob", "bob-pw"
to = "alice@tarvel.test"
data = hashlib.shake_256(b"bench").digest(mb << 20)
text = "The attachment of the send benchmark.\n"

# A session of the sender, made through the web server.
page = urllib.request.urlopen(url + "?cmd=flogin").read().decode()
tcode = re.search(r'name="tcode" value="([0-9-]+)"', page).group(1)
req = urllib.request.Request(url, data=urllib.parse.urlencode(
    {"cmd": "login", "user": user, "pass": password, "tcode": tcode}).encode())
resp = urllib.request.urlopen(req)
cookies = [c.split(";")[0] for c in resp.headers.get_all("Set-cookie")]
token = next(c for c in cookies if c.startswith("utok="))[5:]

# The posted form, as a browser sends it.
b = "----bench" + uuid.uuid4().hex
fields = {"cmd": "send", "utoken": token, "to": to, "subject": "bench", "message": text,
          "content_type": 'text/plain; charset="utf-8"'}
body = b"".join(f'--{b}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'.encode()
                for k, v in fields.items())
body += (f'--{b}\r\nContent-Disposition: form-data; name="attach"; filename="data.bin"\r\n'
         f'Content-Type: application/octet-stream\r\n\r\n').encode() + data + f"\r\n--{b}--\r\n".encode()
form = os.path.join(work, "form")
with open(form, "wb") as f:
    f.write(body)

cgi_env = {"PATH": "/usr/bin:/bin", "REQUEST_METHOD": "POST", "SCRIPT_NAME": "/cgi-bin/tarvel.cgi",
           "SERVER_NAME": addr, "SERVER_PORT": env["TARVEL_HTTP_PORT"], "HTTP_HOST": f"{addr}:{env['TARVEL_HTTP_PORT']}",
           "REMOTE_ADDR": addr, "HTTP_COOKIE": "; ".join(cookies),
           "CONTENT_TYPE": f"multipart/form-data; boundary={b}", "CONTENT_LENGTH": str(len(body))}

def timed(cmd, stdin=None, extra_env=None):
    """Wall seconds and peak resident kilobytes of one run."""
    out = os.path.join(work, "time")
    start = time.monotonic()
    with open(stdin or os.devnull, "rb") as i:
        r = subprocess.run(["/usr/bin/time", "-v", "-o", out] + cmd, stdin=i, capture_output=True,
                           env=extra_env, cwd=cgi_dir)
    wall = time.monotonic() - start
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(out).read()).group(1))
    return wall, peak, r

smtplib_script = os.path.join(work, "smtplib_send.py")
with open(smtplib_script, "w") as f:
    f.write(f"""
import hashlib, smtplib
from email.message import EmailMessage
msg = EmailMessage()
msg["From"], msg["To"], msg["Subject"] = "{user}@tarvel.test", "{to}", "bench"
msg.set_content({text!r})
msg.add_attachment(hashlib.shake_256(b"bench").digest({mb << 20}), maintype="application",
                   subtype="octet-stream", filename="data.bin")
with smtplib.SMTP("{addr}", {env['TARVEL_SMTP_PORT']}) as s:
    s.send_message(msg)
""")

mailbox = env["TARVEL_DIR"] + "/mail/alice/new"

def delivered_sizes():
    """Waits for the message in the recipient's mailbox, checks it holds
    the whole attachment, and empties the mailbox."""
    deadline = time.monotonic() + 60
    while not (os.path.isdir(mailbox) and os.listdir(mailbox)):
        if time.monotonic() > deadline:
            sys.exit("no message arrived")
        time.sleep(0.05)
    sizes = []
    for name in os.listdir(mailbox):
        path = os.path.join(mailbox, name)
        sizes.append(os.path.getsize(path))
        os.remove(path)
    if min(sizes) < (mb << 20) * 4 // 3:
        sys.exit(f"a delivered message is too short: {sizes}")
    return sizes

ours, theirs = [], []
for _ in range(n):
    w, p, r = timed(["setpriv", "--reuid=www-data", "--regid=www-data", "--clear-groups",
                     os.path.join(cgi_dir, "tarvel.cgi")], form, cgi_env)
    page = r.stdout.decode("utf-8", "replace")
    if "Your message has been sent" not in page:
        sys.exit("the send failed:\n" + page[-2000:])
    ours.append((w, p))
    delivered = delivered_sizes()
    w, p, r = timed(["/usr/bin/python3", smtplib_script])
    if r.returncode:
        sys.exit("smtplib failed:\n" + r.stderr.decode())
    theirs.append((w, p))
    delivered = delivered_sizes()

ow, tw = statistics.median(w for w, _ in ours), statistics.median(w for w, _ in theirs)
op, tp = max(p for _, p in ours), max(p for _, p in theirs)
att_kb = (mb << 20) // 1024
print(f"send of a {mb} MB attachment through Postfix, {n} rounds (median wall, peak RSS)")
print(f"  tarvel.cgi send request   {ow:7.3f} s   {op:8d} kB")
print(f"  Python smtplib            {tw:7.3f} s   {tp:8d} kB")
print(f"  time ratio {ow / tw:.2f} (target 1.5: {'met' if ow <= 1.5 * tw else 'missed'}); "
      f"peak memory {op / att_kb:.2f} x the attachment (target under 3: {'met' if op < 3 * att_kb else 'missed'})")
PY
