"""The pieces an end-to-end test of the web office starts for itself: a
demo database, a private print spooler, `qelba serve` on a free loopback
port, and a private headless Chromium driven through chromedriver. Each is
started in the test's own temporary folder and stopped by its process id,
whatever the test's outcome.
"""

import http.client
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import urllib.parse

SKIP = 77  # what ctest takes for "skipped" (SKIP_RETURN_CODE)


class Skip(Exception):
    """A reason the suite cannot run on this machine (not a failure)."""


class Paths:
    """Where the programs of the build and of the source tree are."""

    def __init__(self, build, source):
        self.build = os.path.abspath(build)
        self.source = os.path.abspath(source)
        self.qelba = os.path.join(self.build, "bin", "qelba")
        self.cupsd_script = os.path.join(self.source, "tests", "support", "private-cupsd.sh")
        self.pg_script = os.path.join(self.source, "tests", "support", "pg_server.sh")


PATHS = None  # set by the runner


def setting_or_path(variable, name):
    """The program a setting names, or the one found on PATH; None when neither."""
    chosen = os.environ.get(variable, "")
    if chosen:
        return chosen if os.access(chosen, os.X_OK) else None
    return shutil.which(name)


def chromium_programs():
    """(chromium, chromedriver), or Skip when either is not installed."""
    chromium = setting_or_path("QELBA_CHROMIUM", "chromium")
    driver = setting_or_path("QELBA_CHROMEDRIVER", "chromedriver")
    if chromium is None or driver is None:
        raise Skip("Chromium and chromedriver are not installed (packages chromium and chromium-driver; "
                   "or set QELBA_CHROMIUM and QELBA_CHROMEDRIVER)")
    return chromium, driver


def serve_available():
    """Raises Skip when this build's command has no web office at all."""
    if not os.access(PATHS.qelba, os.X_OK):
        raise Skip(f"{PATHS.qelba} is not built")
    said = subprocess.run([PATHS.qelba, "serve", "--help"], capture_output=True, text=True, timeout=60)
    if said.returncode != 0 and "unknown command" in (said.stdout + said.stderr):
        raise Skip("this build's qelba has no web office (no serve command)")


def run(args, **kw):
    """Runs a program to its end; its CompletedProcess (text). A failure fails
    the test unless `may_fail`."""
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 300)
    may_fail = kw.pop("may_fail", False)
    done = subprocess.run(args, **kw)
    if done.returncode != 0 and not may_fail:
        raise AssertionError(f"{' '.join(args)} ended with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done


def stop_process(process, grace=10.0):
    """Ends a process this test started (and its own process group, when it
    leads one): SIGTERM, then SIGKILL after `grace` seconds."""
    if process is None or process.poll() is not None:
        return
    lead = os.getpgid(process.pid) == process.pid
    try:
        if lead:
            os.killpg(process.pid, signal.SIGTERM)
        else:
            process.terminate()
    except ProcessLookupError:
        return
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            if lead:
                os.killpg(process.pid, signal.SIGKILL)
            else:
                process.kill()
        except ProcessLookupError:
            pass
        process.wait()


class Workdir:
    """A temporary folder of the test's own, removed at the end unless
    QELBA_KEEP_WORK is set. Others may pass through it (the spooler's filters
    run as user lp when root starts it) but not list it."""

    def __init__(self, prefix="qelba-web-"):
        self.path = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.path, 0o711)

    def file(self, *names):
        return os.path.join(self.path, *names)

    def close(self):
        if os.environ.get("QELBA_KEEP_WORK"):
            print(f"kept {self.path}")
        else:
            shutil.rmtree(self.path, ignore_errors=True)


def demo_database(path):
    run([PATHS.qelba, "init-db", "--demo", path])
    return path


def grow_fund(db, copies):
    """Copies of the demo fund's loans, for employees CODE-1 ... CODE-copies
    (bench/grow_fund.sh)."""
    script = os.path.join(PATHS.source, "bench", "grow_fund.sh")
    sql = run(["sh", "-c", '. "$0"; grow_fund_sql "$1"', script, str(copies)]).stdout
    run(["sqlite3", db], input=sql)


class Spooler:
    """A private CUPS scheduler (tests/support/private-cupsd.sh)."""

    def __init__(self, folder):
        self.root = folder
        said = run(["sh", PATHS.cupsd_script, "start", folder])
        self.env = {}
        for name, value in re.findall(r"^(\w+)=([^;]*);", said.stdout, re.M):
            self.env[name] = value
        if "CUPS_SERVER" not in self.env:
            raise AssertionError(f"the private spooler said no CUPS_SERVER:\n{said.stdout}{said.stderr}")

    def jobs(self, which="all"):
        """The job names ("qelba-pdf-3") lpstat lists of this spooler."""
        said = run(["lpstat", "-W", which, "-o"], env={**os.environ, **self.env}, may_fail=True)
        return [line.split()[0] for line in said.stdout.splitlines() if line.strip()]

    def wait_job(self, number):
        said = subprocess.run(["sh", PATHS.cupsd_script, "wait", self.root, str(number)],
                              capture_output=True, text=True, timeout=120)
        return said.returncode == 0, said.stdout + said.stderr

    def job_copies(self, number):
        """The copies the spooler holds for job `number` (its IPP attribute);
        None when it cannot tell."""
        test = os.path.join(self.root, "copies.test")
        with open(test, "w") as f:
            f.write('{\n  OPERATION Get-Job-Attributes\n  GROUP operation-attributes-tag\n'
                    '  ATTR charset attributes-charset utf-8\n'
                    '  ATTR naturalLanguage attributes-natural-language en\n'
                    '  ATTR uri job-uri $uri\n  ATTR name requesting-user-name $user\n'
                    '  ATTR keyword requested-attributes copies\n  STATUS successful-ok\n  DISPLAY copies\n}\n')
        uri = f"ipp://127.0.0.1:{self.env['QELBA_CUPSD_PORT']}/jobs/{number}"
        said = run(["ipptool", "-c", uri, test], may_fail=True)
        lines = said.stdout.split()
        return int(lines[1]) if said.returncode == 0 and len(lines) > 1 and lines[1].isdigit() else None

    def output(self, queue):
        return os.path.join(self.root, "out", queue)

    def close(self):
        subprocess.run(["sh", PATHS.cupsd_script, "stop", self.root], capture_output=True, timeout=60)


class Server:
    """`qelba serve` started on a free loopback port (or wherever `listen`
    says). It prints the address to open, with its sign-in token, when it is
    ready; everything it says goes to a log file in the work folder. Its
    audit log goes to the work folder too, out of the batch root's way."""

    # With a users file there is no token: the address is the sign-in form's.
    ADDRESS = re.compile(r"(https?://[^\s/]+)(/login(?:\?token=([A-Za-z0-9_\-%.~]+))?)(?=\s)")

    def __init__(self, work, db, extra=(), listen="127.0.0.1:0", env=None, wait=True):
        self.log_path = work.file(f"serve-{time.monotonic_ns()}.log")
        self.audit_path = work.file(f"audit-{time.monotonic_ns()}.log")
        self.args = [PATHS.qelba, "serve", "--db", db, "--listen", listen, "--audit", self.audit_path, *extra]
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(self.args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, env={**os.environ, **(env or {})},
                                        start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.base = self.token_path = self.token = None
        if wait:
            try:
                self._wait_ready()
            except BaseException:  # nobody else holds it yet to stop it
                self.close()
                raise

    def _read(self):
        with open(self.log_path, "w", encoding="utf-8") as log:
            for line in self.process.stdout:
                log.write(line)
                log.flush()
                with self.changed:
                    self.lines.append(line)
                    self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def said(self):
        with self.changed:
            return "".join(self.lines)

    def _wait_ready(self, seconds=60):
        end = time.monotonic() + seconds
        with self.changed:
            while True:
                match = self.ADDRESS.search("".join(self.lines))
                if match:
                    self.base, self.token_path, self.token = match.group(1), match.group(2), match.group(3)
                    return
                if self.process.poll() is not None and not self.reader.is_alive():
                    raise AssertionError(f"qelba serve ended ({self.process.returncode}) before it was ready:\n"
                                         + "".join(self.lines))
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("qelba serve printed no address to open in 60 s:\n" + "".join(self.lines))
                self.changed.wait(min(left, 0.5))

    def wait_end(self, seconds=30):
        """The exit code once it ends by itself (None if it did not)."""
        try:
            code = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None
        self.reader.join(5)
        return code

    @property
    def login_url(self):
        return self.base + self.token_path

    @property
    def host_port(self):
        return urllib.parse.urlsplit(self.base).netloc

    def close(self):
        stop_process(self.process)
        self.reader.join(5)


class Client:
    """A plain HTTP client of the office, with the session cookie it was
    given. Never follows redirects: the tests look at them."""

    def __init__(self, server):
        self.server = server
        self.cookies = {}

    def request(self, method, path, body=None, headers=None):
        """(status, headers as a dict of lower-case names, body bytes)."""
        parts = urllib.parse.urlsplit(self.server.base)
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=120)
        try:
            sent = {"Host": parts.netloc, **(headers or {})}
            if self.cookies:
                sent["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
            if isinstance(body, dict):
                body = urllib.parse.urlencode(body)
                sent.setdefault("Content-Type", "application/x-www-form-urlencoded")
            connection.request(method, path, body=body, headers=sent)
            answer = connection.getresponse()
            data = answer.read()
            got = {}
            for name, value in answer.getheaders():
                name = name.lower()
                got[name] = got[name] + "\n" + value if name in got else value
                if name == "set-cookie":
                    pair = value.split(";", 1)[0]
                    if "=" in pair:
                        k, v = pair.split("=", 1)
                        self.cookies[k.strip()] = v.strip()
            return answer.status, got, data
        finally:
            connection.close()

    def get(self, path, headers=None):
        return self.request("GET", path, headers=headers)

    def post(self, path, fields, headers=None):
        return self.request("POST", path, body=fields, headers=headers)

    def sign_in(self, path=None):
        """Signs in with the server's token (or `path`); the status of the answer."""
        status, _, _ = self.get(path or self.server.token_path)
        return status

    def sign_in_with_password(self, user, password):
        # A sign-in is taken only from the office's own page, as a browser
        # says with Origin.
        status, _, _ = self.post("/login", {"user": user, "password": password},
                                 headers={"Origin": self.server.base})
        return status

    def csrf(self, path="/"):
        """The session's CSRF token, as a page carries it."""
        status, _, body = self.get(path)
        text = body.decode("utf-8", "replace")
        match = (re.search(r'<meta name="csrf-token" content="([^"]+)"', text)
                 or re.search(r'name="csrf" value="([^"]+)"', text))
        if not match:
            raise AssertionError(f"no CSRF token on {path} ({status}):\n{text[:2000]}")
        return match.group(1)


class Browser:
    """A private headless Chromium under chromedriver: its own profile and
    download folder in the work folder, no display, nothing of the
    machine's own browser settings."""

    def __init__(self, work, language="es", size=(1400, 1800)):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        chromium, driver = chromium_programs()
        self.downloads = work.file("downloads")
        os.makedirs(self.downloads, exist_ok=True)
        profile = work.file("chromium-profile")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for arg in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--disable-extensions", "--disable-dev-shm-usage", "--hide-scrollbars",
                    "--force-device-scale-factor=1", f"--lang={language}",
                    f"--window-size={size[0]},{size[1]}", f"--user-data-dir={profile}"]:
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox will not run as root
        options.add_experimental_option("prefs", {
            "download.default_directory": self.downloads,
            "download.prompt_for_download": False,
            "download.directory_upgrade": True,
            "safebrowsing.enabled": False,
            "intl.accept_languages": language,
        })
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY" and k != "WAYLAND_DISPLAY"}
        # chromedriver leads a process group of its own: Chromium's processes
        # are in it, and close() ends the group by chromedriver's id.
        self.service = Service(driver, log_path=work.file("chromedriver.log"), env=env,
                               popen_kw={"start_new_session": True})
        self.driver = webdriver.Chrome(service=self.service, options=options)
        self.driver.set_page_load_timeout(120)
        try:
            self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                        {"behavior": "allow", "downloadPath": self.downloads})
        except Exception:  # the prefs already say it
            pass

    def close(self):
        process = getattr(self.service, "process", None)
        try:
            self.driver.quit()
        except Exception:
            pass
        stop_process(process, grace=5)


def wait_for(what, test, seconds=60, every=0.1):
    """The first true value of test() within `seconds`; AssertionError naming
    `what` otherwise."""
    end = time.monotonic() + seconds
    last_error = None
    while time.monotonic() < end:
        try:
            value = test()
            if value:
                return value
        except Exception as e:  # the page may be changing under the test
            last_error = e
        time.sleep(every)
    raise AssertionError(f"{what}: not within {seconds} s" + (f" (last: {last_error})" if last_error else ""))
