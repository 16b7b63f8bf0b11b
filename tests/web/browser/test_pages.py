"""The web office in a real browser: a private headless Chromium signed in
by the server's token, on the demo fund, with a private print spooler.
What a clerk does, done as a clerk does it: typing, clicking, downloading,
uploading; each answer checked against what the command says."""

import os
import re
import shutil
import unittest
import urllib.parse

from selenium.webdriver.common.keys import Keys

import images
import office
from office import wait_for

LOAN = ("1001", "P-2026-001")  # the demo's two-page statement
LOANS = 28 * 8  # the fund of the tests: the demo's loans and seven copies
W = None  # the module's fixture (Office)


class Office:
    """One server, spooler and browser for the whole module: starting
    Chromium is the slow part, and the tests do not change what the others
    read (the batch writes only below its own folder)."""

    def __init__(self):
        self.work = office.Workdir()
        self.closers = []
        try:
            # The demo fund and seven copies of it (224 loans): a batch of
            # them all runs long enough to be watched.
            self.db = office.demo_database(self.work.file("demo.db"))
            office.grow_fund(self.db, 7)
            self.spooler = office.Spooler(self.work.file("cups"))
            self.closers.append(self.spooler.close)
            self.batch_root = self.work.file("batches")
            os.makedirs(self.batch_root)
            self.server = office.Server(self.work, self.db, extra=["--batch-root", self.batch_root],
                                        env=self.spooler.env)
            self.closers.append(self.server.close)
            self.browser = office.Browser(self.work)
            self.closers.append(self.browser.close)
            self.driver = self.browser.driver
            self.driver.get(self.server.login_url)
            wait_for("the token sign-in to land on the search page",
                     lambda: urllib.parse.urlsplit(self.driver.current_url).path == "/")
        except BaseException:
            self.close()
            raise

    def url(self, path):
        return self.server.base + path

    def css(self, selector):
        return self.driver.find_element("css selector", selector)

    def all(self, selector):
        return self.driver.find_elements("css selector", selector)

    def shown(self, selector, seconds=60):
        return wait_for(f"{selector} on {self.driver.current_url}",
                        lambda: next((e for e in self.all(selector) if e.is_displayed()), None), seconds)

    def statement_page(self, loan=LOAN):
        self.driver.get(self.url("/loans/%s/%s" % tuple(urllib.parse.quote(c, safe="") for c in loan)))
        self.shown("#pages img.page")
        wait_for("the first page image to load", lambda: self.driver.execute_script(
            "const i = [...document.querySelectorAll('#pages img.page')].find(i => i.offsetParent);"
            "return i && i.complete && i.naturalWidth > 0;"))

    def as_of(self):
        """The page's as-of moment, as its PDF download carries it."""
        href = self.css("a#download-pdf").get_attribute("href")
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(href).query)
        return query["as-of"][0]

    def signed_in_user(self):
        """The user the page names as signed in; None when it names nobody."""
        named = [e.text.strip() for e in self.all("header .user") if e.text.strip()]
        return named[0] if named else None

    def command_pdf(self, moment, path, loan=LOAN, user=None):
        """The PDF `qelba statement` makes of the loan as of `moment`, for
        `user` in the page header (none named: the command's own default,
        the login name, as the office's is then)."""
        office.run([office.PATHS.qelba, "statement", "--db", self.db, "--employee", loan[0], "--loan", loan[1],
                    "--as-of", moment, "--pdf", path, "--destination", "MetaFile",
                    "--stem", self.work.file("command-pages"), "--preview", "none", "--print", "no"]
                   + (["--user", user] if user else []))
        return path

    def screenshot(self, name):
        """The whole window as a picture, kept for a person to look at."""
        path = self.work.file(name)
        self.driver.save_screenshot(path)
        self.keep_shot(path)
        return path

    def keep_shot(self, path):
        """A copy of a screenshot for a person to look at."""
        keep = os.environ.get("QELBA_SHOTS_DIR")
        if keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copy(path, os.path.join(keep, os.path.basename(path)))

    def close(self):
        for close in reversed(self.closers):
            try:
                close()
            except Exception as e:  # the others must still stop
                print(f"while stopping: {e}")
        self.closers = []
        if hasattr(self, "server"):
            print("--- qelba serve said:\n" + self.server.said()[-4000:])
        self.work.close()


def setUpModule():
    global W
    W = Office()


def tearDownModule():
    if W is not None:
        W.close()


class Search(unittest.TestCase):
    def test_a_name_with_an_accent_is_found_typed_with_it_or_without(self):
        for typed in ["Muñoz", "munoz", "MUÑOZ SANCHEZ"]:
            with self.subTest(typed=typed):
                W.driver.get(W.url("/"))
                box = W.shown("form.search input[name=q]")
                box.clear()
                box.send_keys(typed + Keys.ENTER)
                W.shown("table#loans")
                links = [a.get_attribute("href") for a in W.all("table#loans a.loan")]
                self.assertTrue(any(h.endswith("/loans/1004/P-2026-004") for h in links), links)
                self.assertIn("Muñoz Sánchez", W.css("table#loans").text)
                self.assertEqual(urllib.parse.parse_qs(urllib.parse.urlsplit(W.driver.current_url).query)["q"],
                                 [typed])


class Statement(unittest.TestCase):
    def test_the_statement_opens_from_the_results_and_turns_pages_and_zooms(self):
        W.driver.get(W.url("/loans?q=" + urllib.parse.quote("García")))
        W.shown("table#loans")
        link = next(a for a in W.all("table#loans a.loan")
                    if a.get_attribute("href").endswith("/loans/1001/P-2026-001"))
        link.click()
        W.shown("#pages img.page")
        self.assertEqual(urllib.parse.urlsplit(W.driver.current_url).path, "/loans/1001/P-2026-001")
        self.assertIn("García López", W.css("section#loan").text)
        self.assertIn("P-2026-001", W.css("section#loan").text)
        self.assertTrue(W.css("section#totals").text.strip())
        self.assertTrue(W.all("ul#files li"), "no files the command would write")
        self.assertTrue(W.css("#fingerprint").text.strip())
        pages = W.all("#pages img.page")
        self.assertEqual(len(pages), 2)
        self.assertEqual(W.css("span#page-number").text.replace(" ", ""), "1/2")

        def visible_src():
            return [i.get_attribute("src") for i in W.all("#pages img.page") if i.is_displayed()]

        self.assertEqual(len(visible_src()), 1, "one page at a time")
        self.assertRegex(visible_src()[0], r"/loans/1001/P-2026-001/pages/1\.(svg|png)")
        W.css("button#page-next").click()
        wait_for("page 2", lambda: W.css("span#page-number").text.replace(" ", "") == "2/2")
        self.assertRegex(visible_src()[0], r"/pages/2\.(svg|png)")
        W.css("button#page-prev").click()
        wait_for("page 1 again", lambda: W.css("span#page-number").text.replace(" ", "") == "1/2")

        def width():
            return next(i for i in W.all("#pages img.page") if i.is_displayed()).size["width"]

        fitted = width()
        W.css("button#zoom-in").click()
        wait_for("zoom in", lambda: width() > fitted * 1.05)
        W.css("button#zoom-out").click()
        W.css("button#zoom-out").click()
        wait_for("zoom out", lambda: width() < fitted * 0.95)

    def test_row_035_explains_itself_as_the_command_does(self):
        W.statement_page()
        moment = W.as_of()
        said = office.run([office.PATHS.qelba, "explain", "--db", W.db, "--employee", LOAN[0], "--loan", LOAN[1],
                           "--as-of", moment]).stdout
        block = re.search(r"^035 .*?(?=^\d{3} |\Z)", said, re.M | re.S).group(0)
        figures = lambda t: re.findall(r"\d[\d,.]*\d|\d", t)  # noqa: E731
        before = W.css("#explanation").text if W.all("#explanation") else ""
        self.assertNotEqual(figures(before), figures(block), "row 035 is explained before it is clicked")
        row = W.css('table#rows tr[data-row="035"]')
        W.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", row)
        row.click()
        # The figures, in the command's order: the words may be another
        # language's, the reasoning may not.
        text = wait_for("the explanation of row 035",
                        lambda: figures(W.css("#explanation").text) != figures(before) and W.css("#explanation").text)
        self.assertEqual(figures(text), figures(block), f"page:\n{text}\ncommand:\n{block}")
        self.assertIn("30.03.2027", text)
        W.screenshot("statement-row-035.png")


class Downloads(unittest.TestCase):
    def test_the_pdf_downloaded_is_the_commands_byte_for_byte(self):
        W.statement_page()
        moment, user = W.as_of(), W.signed_in_user()
        for old in os.listdir(W.browser.downloads):
            os.remove(os.path.join(W.browser.downloads, old))
        W.css("a#download-pdf").click()

        def finished():
            names = os.listdir(W.browser.downloads)
            done = [n for n in names if n.endswith(".pdf")]
            return done if done and not any(n.endswith(".crdownload") for n in names) else None

        got = os.path.join(W.browser.downloads, wait_for("the PDF download", finished)[0])
        want = W.command_pdf(moment, W.work.file("command.pdf"), user=user)
        with open(got, "rb") as a, open(want, "rb") as b:
            downloaded, made = a.read(), b.read()
        self.assertTrue(downloaded.startswith(b"%PDF-"))
        self.assertEqual(len(downloaded), len(made))
        self.assertTrue(downloaded == made, "the downloaded PDF differs from the command's")
        # The fingerprint the page shows is the one the file carries.
        self.assertIn(W.css("#fingerprint").text.strip().encode(), downloaded)


class Print(unittest.TestCase):
    def test_the_statement_page_offers_to_print(self):
        # The statement page links to the loan's print page (which asks the
        # spooler for its printers); there the dialog opens.
        W.statement_page()
        W.css("a#print-link").click()
        W.css("button#print").click()
        dialog = W.shown("dialog#print-dialog")
        self.assertTrue(dialog.find_elements("css selector", "select[name=printer] option[value=qelba-pdf]"))

    def test_printing_two_copies_reaches_the_private_spooler(self):
        # The print page of the loan: the same dialog, at an address of its own.
        W.driver.get(W.url("/loans/%s/%s/print" % LOAN))
        before = set(W.spooler.jobs())
        W.css("button#print").click()
        dialog = W.shown("dialog#print-dialog")
        from selenium.webdriver.support.select import Select
        Select(dialog.find_element("css selector", "select[name=printer]")).select_by_value("qelba-pdf")
        copies = dialog.find_element("css selector", "input[name=copies]")
        copies.clear()
        copies.send_keys("2")
        dialog.find_element("css selector", "button#print-confirm").click()
        # The answer comes in place of a waiting sign: printed or not, and the job.
        result = wait_for("the spooler's answer", lambda: next(
            (r for r in W.all("#print-result.printed, #print-result.not-printed")), None))
        answer, job = result.text, result.get_attribute("data-job")
        self.assertIn("printed", result.get_attribute("class").split(), answer)
        self.assertIn(job, answer, "the page does not say the job's number")
        new = set(W.spooler.jobs()) - before
        self.assertEqual(new, {f"qelba-pdf-{job}"}, answer)
        self.assertEqual(W.spooler.job_copies(job), 2)
        ok, said = W.spooler.wait_job(job)
        self.assertTrue(ok, said)
        with open(W.spooler.output("qelba-pdf"), "rb") as f:
            self.assertTrue(f.read(5) == b"%PDF-", "the queue did not receive a PDF")
        # The office's audit log says who printed what.
        with open(W.server.audit_path, encoding="utf-8") as f:
            printed = [line for line in f if "\tprint\t" in line and f"job {job}" in line]
        self.assertEqual(len(printed), 1)
        self.assertIn("qelba-pdf", printed[0])


class Verify(unittest.TestCase):
    def upload(self, path):
        W.driver.get(W.url("/verify"))
        W.css("input[type=file][name=pdf]").send_keys(path)
        W.css("button#verify-submit").click()
        return wait_for("the verdict", lambda: W.css("#verify-result").text.strip() and W.css("#verify-result"))

    def test_a_tampered_pdf_shows_the_row_that_differs_and_the_true_one_matches(self):
        pdf = W.command_pdf("2026-06-01T10:00:00", W.work.file("true.pdf"))
        qdf, edited, tampered = (W.work.file(n) for n in ("q.pdf", "e.pdf", "tampered.pdf"))
        office.run(["qpdf", "--qdf", "--object-streams=disable", pdf, qdf])
        with open(qdf, "rb") as f:
            text = f.read()
        self.assertIn(b"(6,000,000) Tj", text)
        with open(edited, "wb") as f:
            f.write(text.replace(b"(6,000,000) Tj", b"(9,000,000) Tj"))
        with open(tampered, "wb") as f:
            f.write(office.run(["fix-qdf", edited], text=False).stdout)

        result = self.upload(tampered)
        rows = result.find_elements("css selector", "table#differences tr")
        differing = [r.text for r in rows if "9,000,000" in r.text]
        self.assertTrue(differing, result.text)
        self.assertEqual(result.get_attribute("data-verdict"), "differs")
        W.screenshot("verify-tampered.png")

        result = self.upload(pdf)
        self.assertEqual(result.get_attribute("data-verdict"), "matches", result.text)
        self.assertEqual(result.find_elements("css selector", "table#differences"), [])


class Batch(unittest.TestCase):
    def test_a_small_batch_runs_to_its_end_live(self):
        # The whole fund on one worker: long enough to be seen running.
        W.driver.get(W.url("/batch"))
        W.shown("input[name=folder]").send_keys("web-batch")
        jobs = W.css("input[name=jobs]")
        jobs.clear()
        jobs.send_keys("1")
        W.css("button#batch-start").click()
        wait_for("the batch's own page", lambda: urllib.parse.urlsplit(W.driver.current_url).path == "/batch/web-batch")
        W.shown("#batch-progress")
        seen = []

        def ended():
            # The page may load itself again at the end: found afresh each time.
            progress, state = W.css("#batch-progress"), W.css("#batch-state")
            now = {k: progress.get_attribute("data-" + k) for k in ("done", "total", "failed")}
            now["state"] = state.get_attribute("data-state")
            if not seen or seen[-1] != now:
                seen.append(now)
            return now["state"] == "ended" and now["done"] == now["total"] and now

        last = wait_for("the batch to end", ended, seconds=300, every=0.05)
        steps = " ".join("%s/%s" % (p["done"], p["total"]) for p in seen)
        print(f"\nbatch progress seen: {steps}")
        self.assertEqual(int(last["total"]), LOANS)
        self.assertEqual(last["failed"], "0")
        done = [int(p["done"]) for p in seen]
        self.assertEqual(done, sorted(done), "the count went back")
        self.assertEqual(seen[0]["state"], "running", "the page opened on a batch that had already ended")
        manifest = W.shown("table#batch-manifest")
        W.screenshot("batch-ended.png")
        self.assertGreaterEqual(len(manifest.find_elements("css selector", "tbody tr")), LOANS)
        self.assertTrue(os.path.isdir(os.path.join(W.batch_root, "web-batch")))


class Language(unittest.TestCase):
    def test_the_switch_changes_the_language_and_back(self):
        W.driver.get(W.url("/"))
        lang = lambda: W.driver.execute_script("return document.documentElement.lang")  # noqa: E731
        self.assertEqual(lang(), "es")
        spanish = W.css("body").text
        W.css("a.language").click()
        wait_for("English", lambda: lang() == "en")
        english = W.css("body").text
        self.assertNotEqual(spanish, english)
        W.driver.get(W.url("/loans/1001/P-2026-001"))
        self.assertEqual(lang(), "en", "the choice does not last to the next page")
        W.screenshot("statement-page-english.png")
        W.css("a.language").click()
        wait_for("Spanish again", lambda: lang() == "es")


class Screenshots(unittest.TestCase):
    def test_the_statement_pages_first_image_is_the_pdfs_page_one(self):
        W.statement_page()
        moment, user = W.as_of(), W.signed_in_user()
        W.screenshot("statement-page.png")
        shown = next(i for i in W.all("#pages img.page") if i.is_displayed())
        shot = W.work.file("statement-page1.png")
        with open(shot, "wb") as f:
            f.write(shown.screenshot_as_png)
        W.keep_shot(shot)
        page = images.png_to_gray(shot, W.work.file("page1.pgm"))
        pdf = W.command_pdf(moment, W.work.file("shot.pdf"), user=user)
        one = images.pdf_page_gray(pdf, 1, page.width, page.height, W.work.file("pdf1"))
        two = images.pdf_page_gray(pdf, 2, page.width, page.height, W.work.file("pdf2"))
        same, ink_shown, ink_pdf = images.ink_mismatch(page, one)
        other, _, _ = images.ink_mismatch(page, two)
        print(f"\nscreenshot of page 1: {page.width}x{page.height} px, ink {ink_shown} px "
              f"(the PDF's page 1 at that size: {ink_pdf} px); ink mismatch with page 1 {same:.3f}, "
              f"with page 2 {other:.3f}")
        self.assertGreater(page.width, 500)
        self.assertAlmostEqual(page.width / page.height, 8500 / 11000, delta=0.01)
        self.assertLess(same, 0.15, "the page image is not the PDF's page 1")
        self.assertGreater(other, 0.5, "page 2 looks like page 1: the comparison sees nothing")


if __name__ == "__main__":
    unittest.main()
