"""What the benchmarks written in Python share about the test bed: its
settings (the servers.env file that TARVEL_SERVERS_ENV names), a request to
tarvel.cgi through its web server, and a login."""
import http.client
import os
import re
import urllib.parse
from pathlib import Path


def servers_env():
    env = {}
    for line in Path(os.environ["TARVEL_SERVERS_ENV"]).read_text().splitlines():
        k, _, v = line.partition("=")
        env[k] = v.strip('"')
    return env


class Site:
    def __init__(self, env):
        self.addr, self.http_port, self.url = env["TARVEL_ADDR"], int(env["TARVEL_HTTP_PORT"]), env["TARVEL_URL"]

    def request(self, method, query="", fields=None, cookie=None):
        """(status, Set-cookie lines, page) of one request."""
        conn = http.client.HTTPConnection(self.addr, self.http_port, timeout=300)
        path = urllib.parse.urlsplit(self.url).path + ("?" + query if query else "")
        headers, body = {}, None
        if fields is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
            body = urllib.parse.urlencode(fields)
        if cookie:
            headers["Cookie"] = cookie
        conn.request(method, path, body=body, headers=headers)
        r = conn.getresponse()
        out = (r.status, r.msg.get_all("Set-cookie") or [], r.read().decode("utf-8", "replace"))
        conn.close()
        return out

    def login(self, user, password):
        """(token, cookie header, page) of a login through the login page."""
        _, _, page = self.request("GET", "cmd=flogin")
        code = re.search(r'name="tcode" value="([^"]*)"', page)[1]
        _, cookies, page = self.request("POST", fields={"cmd": "login", "user": user, "pass": password,
                                                        "tcode": code})
        token = next(c.split(";")[0][5:] for c in cookies if c.startswith("utok=") and not c.startswith("utok=;"))
        return token, "; ".join(c.split(";")[0] for c in cookies), page
