"""Who may reach the web office, end to end against a running `qelba
serve`, with a plain HTTP client that sends exactly what it is told to
(no browser would send a missing CSRF token or a raw "..")."""

import os
import subprocess
import unittest

import office

LOAN_PATH = "/loans/1001/P-2026-001"


class Work(unittest.TestCase):
    """A demo database in a folder of the test's own; servers it starts
    are stopped at the end, whatever the outcome."""

    def setUp(self):
        self.work = office.Workdir()
        self.addCleanup(self.work.close)
        self.db = office.demo_database(self.work.file("demo.db"))
        self.batch_root = self.work.file("batches")
        os.makedirs(self.batch_root)

    def serve(self, extra=(), db=None, **kw):
        server = office.Server(self.work, db or self.db, extra=["--batch-root", self.batch_root, *extra], **kw)
        self.addCleanup(server.close)
        return server

    def signed_in(self, server):
        client = office.Client(server)
        self.assertIn(client.sign_in(), (302, 303))
        self.assertTrue(client.cookies, "the token gave no session cookie")
        return client

    def users_file(self, *users):
        """A users file holding (name, role, password) for each user."""
        path = self.work.file("users")
        for name, role, password in users:
            done = subprocess.run([office.PATHS.qelba, "serve", "--add-user", name, "--role", role, "--users", path],
                                  input=password + "\n", capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(path, encoding="utf-8") as f:
            kept = f.read()
        for _, _, password in users:
            self.assertNotIn(password, kept, "the users file keeps a password in clear")
        return path


class Refusals(Work):
    def test_a_non_loopback_address_without_tls_is_refused_at_start(self):
        users = self.users_file(("admin", "administrator", "correct horse battery"))
        for name, extra in [("no users file", []), ("a users file", ["--users", users])]:
            with self.subTest(name):
                server = office.Server(self.work, self.db, extra=extra, listen="0.0.0.0:0", wait=False)
                self.addCleanup(server.close)
                code = server.wait_end(30)
                self.assertIsNotNone(code, "it started:\n" + server.said())
                self.assertNotEqual(code, 0, server.said())
                self.assertNotIn("token=", server.said())
                self.assertIn("TLS", server.said())

    def test_without_a_session_nothing_is_shown(self):
        server = self.serve()
        client = office.Client(server)
        for path in ["/", "/loans?q=1001", LOAN_PATH, LOAN_PATH + "/statement.pdf", LOAN_PATH + "/pages/1.svg",
                     LOAN_PATH + "/explain?row=035", "/verify", "/batch", "/reconcile?employee=1001&loan=P-2026-001"]:
            with self.subTest(path):
                status, headers, body = client.get(path)
                self.assertIn(status, (401, 302, 303), body[:300])
                if status != 401:
                    self.assertTrue(headers.get("location", "").split("?")[0].endswith("/login"), headers)
                self.assertNotIn("García".encode(), body)
                self.assertNotIn(b"%PDF", body)
        with self.subTest("a wrong token"):
            wrong = office.Client(server)
            wrong.sign_in("/login?token=" + "0" * len(server.token))
            status, _, body = wrong.get("/loans?q=1001")
            self.assertIn(status, (401, 302, 303))
            self.assertNotIn("García".encode(), body)

    def test_a_request_for_another_host_is_refused(self):
        server = self.serve()
        client = self.signed_in(server)
        status, _, _ = client.get("/loans?q=1001")
        self.assertEqual(status, 200)
        for host in ["evil.example", "evil.example:" + server.host_port.rsplit(":", 1)[1], "localhost.evil.example"]:
            with self.subTest(host):
                status, _, body = client.get("/loans?q=1001", headers={"Host": host})
                self.assertGreaterEqual(status, 400)
                self.assertLess(status, 500)
                self.assertNotIn("García".encode(), body)

    def test_a_clerk_cannot_start_a_batch(self):
        users = self.users_file(("ana", "clerk", "clerk password 1"), ("root", "administrator", "admin password 1"))
        server = self.serve(["--users", users])
        clerk, admin = office.Client(server), office.Client(server)
        self.assertIn(clerk.sign_in_with_password("ana", "clerk password 1"), (302, 303))
        self.assertIn(admin.sign_in_with_password("root", "admin password 1"), (302, 303))
        self.assertEqual(clerk.get("/loans?q=1001")[0], 200, "the clerk may search")
        self.assertEqual(admin.get("/batch")[0], 200, "the administrator may see the batch form")
        self.assertEqual(clerk.get("/batch")[0], 403)
        token = clerk.csrf("/")
        status, _, _ = clerk.post("/batch", {"csrf": token, "folder": "clerks-batch", "employee": "1001"})
        self.assertEqual(status, 403)
        self.assertEqual(os.listdir(self.batch_root), [], "the refused batch wrote something")

    def test_a_state_change_without_its_csrf_token_is_forbidden(self):
        server = self.serve()
        client = self.signed_in(server)
        good = client.csrf("/")
        posts = [(LOAN_PATH + "/print", {"printer": "qelba-pdf", "copies": "1"}),
                 ("/batch", {"folder": "csrf-batch", "employee": "1001"}),
                 ("/logout", {})]
        for path, fields in posts:
            for name, token in [("no token", None), ("a wrong token", "x" + good[1:]), ("an empty token", "")]:
                with self.subTest(path=path, case=name):
                    sent = dict(fields)
                    if token is not None:
                        sent["csrf"] = token
                    status, _, _ = client.post(path, sent)
                    self.assertEqual(status, 403)
        with self.subTest("an upload without its token"):
            boundary = "qelbaboundary"
            body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"pdf\"; filename=\"a.pdf\"\r\n"
                    f"Content-Type: application/pdf\r\n\r\n%PDF-1.5\r\n--{boundary}--\r\n")
            status, _, _ = client.request("POST", "/verify", body=body,
                                          headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
            self.assertEqual(status, 403)
        self.assertEqual(os.listdir(self.batch_root), [])
        self.assertEqual(client.get("/")[0], 200, "the session ended without its token")


class Escaping(Work):
    def test_a_name_with_markup_stays_text(self):
        db = self.work.file("markup.db")
        office.run(["cp", self.db, db])
        office.run(["sqlite3", db, "UPDATE EMP SET APELLIDOS = '<script>alert(\"x\")</script> Rodríguez', "
                    "NOMBRES = '\"><img src=x onerror=alert(1)>' WHERE CODIGO = '1002'"])
        server = self.serve(db=db)
        client = self.signed_in(server)
        for path in ["/loans?q=" + "Rodr%C3%ADguez", "/loans?q=1002", "/loans/1002/P-2025-020"]:
            with self.subTest(path):
                status, _, body = client.get(path)
                self.assertEqual(status, 200)
                text = body.decode("utf-8")
                self.assertIn("&lt;script&gt;alert(", text)
                self.assertNotIn("<script>alert", text)
                # The page may show the name cut to its field's width.
                self.assertIn("&lt;img src=x", text)
                self.assertNotIn("<img src=x", text)


class Paths(Work):
    def test_a_path_out_of_its_folder_is_refused(self):
        server = self.serve()
        client = self.signed_in(server)
        for path in [LOAN_PATH + "/..%2F..%2Fetc%2Fpasswd", LOAN_PATH + "/..%2F..%2F..%2F..%2Fetc%2Fpasswd",
                     LOAN_PATH + "/%2E%2E%2Fstatement.pdf", LOAN_PATH + "/pages/..%2F..%2Fetc%2Fpasswd",
                     "/loans/..%2F..%2Fetc/passwd/statement.pdf", "/static/..%2F..%2Fetc%2Fpasswd",
                     "/static/..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd", "/static/../../etc/passwd",
                     "/static/%2e%2e/%2e%2e/etc/passwd", "/static/office.css%00.txt",
                     "/batch/..%2F..%2Fetc"]:
            with self.subTest(path):
                status, _, body = client.get(path)
                self.assertGreaterEqual(status, 400, body[:200])
                self.assertLess(status, 500, body[:200])
                self.assertNotIn(b"root:", body)
        self.assertEqual(os.listdir(self.batch_root), [])
        self.assertEqual(client.get("/")[0], 200, "the server did not survive")


if __name__ == "__main__":
    unittest.main()
