# SPDX-License-Identifier: Apache-2.0
"""The command: options, the order of the work, and the report written to a file."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

from certificates import RSA_KEY, SYSTEM_BUNDLE, CertificateMaker, write_bundle
from nginx_support import nginx_program

from . import cpus, machine, schedule, tables, targets
from .corpus import DOCS, Page, all_pages, build_corpus
from .log import log
from .nginx import Nginx
from .output import PREAMBLE_LINES, item_lengths
from .packages import install_packages
from .rows import harness_rows, make_rows
from .runner import TIME, Runner, Stage, kill_active

DESCRIPTION = "Whole-run comparison: the built tool against its own floors."


def parse_args():
    parser = argparse.ArgumentParser(description=DESCRIPTION)
    parser.add_argument("--build", type=Path, default=machine.ROOT / "build-release",
                        help="build folder with tool/scraper and bench/ (default %(default)s)")
    parser.add_argument("--runs", type=int, default=5,
                        help="measured runs per row after a warm-up (default %(default)s)")
    parser.add_argument("--quick-runs", type=int,
                        help=f"measured runs of a row under {schedule.QUICK_SECONDS:g} s "
                        "(default 5 × runs)")
    parser.add_argument("--timeout", type=float, default=120,
                        help="time limit of one run in seconds (default %(default)s)")
    parser.add_argument("--pages", default=",".join(p.key for p in all_pages()),
                        help="comma-separated pages to run (default: all)")
    parser.add_argument("--out", type=Path, help="table file (default BUILD/bench/compare.txt)")
    parser.add_argument("--no-install", action="store_true", help="install no packages")
    args = parser.parse_args()
    if args.quick_runs is None:
        args.quick_runs = 5 * args.runs
    args.wanted = [key for key in args.pages.split(",") if key]
    known = {p.key for p in all_pages()}
    unknown = [key for key in args.wanted if key not in known]
    if unknown or args.runs < 1 or args.timeout <= 0:
        parser.error(f"unknown pages {unknown}" if unknown else "runs and timeout must be > 0")
    return args


def stop_on_signals():
    # Stop cleanly on the usual signals, so that the finally in main always stops nginx.
    def interrupted(signum, _frame):
        raise SystemExit(f"stopped by signal {signum}")

    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, interrupted)


def check_requirements():
    if not DOCS.is_dir():
        sys.exit(f"{DOCS} is missing: install python3.11-doc")
    if nginx_program() is None:
        sys.exit("nginx is missing: install nginx")
    if not os.path.exists(TIME):
        sys.exit(f"{TIME} is missing: install time")


def prepare_tls(scratch, pages):
    """The server's (certificate, key) signed by a test CA and the system bundle with that CA,
    or why there are none; nothing when no page needs them."""
    if not any(p.scheme == "https" for p in pages):
        return None, None, ""
    try:
        maker = CertificateMaker(str(scratch / "tls"), new_key=RSA_KEY)
        ca = maker.make_ca("ca", "scraper bench test CA")
        identity = maker.make_server("server", "DNS:localhost,IP:127.0.0.1", 2, "ca")
        bundle = Path(write_bundle(ca, str(scratch / "tls" / "bundle.crt")))
    except (OSError, subprocess.SubprocessError) as error:
        return None, None, f"no test certificate could be made ({error})"
    return identity, bundle, ""


def https_possible(runner, timeout):
    """Why the HTTPS rows cannot run here, or "" when the namespace recipe works."""
    if os.geteuid() != 0:
        return "not root, so the test CA cannot be bound over the system bundle"
    for program in ("unshare", "mount", "cmp"):
        if not shutil.which(program):
            return f"{program} is missing"
    # Inside the namespace the system bundle must read as the bundle with the test CA.
    probe = runner.run([Stage(["cmp", "-s", str(runner.bundle), SYSTEM_BUNDLE], verify=True)],
                       timeout)
    if probe.status != "ok":
        return f"the namespace recipe did not work here ({probe.detail or probe.status})"
    return ""


def record_output(runner, tool, page, url, scratch, timeout):
    """Records the tool's output of a page once, for the floor writer; also the tool's warm-up.

    Gives the recorded file, the run that made it, and the file of its item lengths (None when
    no link was printed).
    """
    recorded = scratch / f"recorded-{page.key}.txt"
    probe = runner.run([Stage([str(tool)], stdin_data=(url + "\n").encode(),
                              verify=page.scheme == "https")], timeout, record=recorded)
    log(f"{page.key:>13} | tool output recorded: {probe.status} {probe.detail} "
        f"({probe.lines} lines)")
    if not recorded.exists() or (probe.lines or 0) <= PREAMBLE_LINES:
        return recorded, probe, None
    lengths = scratch / f"recorded-{page.key}.lengths"
    items = item_lengths(recorded, lengths)
    log(f"{page.key:>13} | {items} printed items in {probe.lines} lines")
    return recorded, probe, lengths


class Plan:
    """What the run measures: per page its rows and the tool's recorded output."""

    def __init__(self):
        self.pages_rows = []
        # page key: (where the tool's output is recorded, the run that recorded it or None)
        self.recorded = {}


def plan_pages(pages, build, scratch, runner, bases, timeout):
    tool = build / "tool" / "scraper"
    floors = (build / "bench" / "floor_writer", build / "bench" / "startup_floor")
    plan = Plan()
    for page in pages:
        url = bases[page.scheme] + page.file
        recorded, probe, lengths = scratch / f"recorded-{page.key}.txt", None, None
        if tool.exists():
            recorded, probe, lengths = record_output(runner, tool, page, url, scratch, timeout)
        rows = make_rows(page, url, tool, floors, recorded if probe is not None else None,
                         lengths)
        if probe is not None and probe.status == "timeout":
            rows[0].runs, rows[0].done = [probe], True  # no second wait of that length
        plan.pages_rows.append((page, rows))
        plan.recorded[page.key] = (recorded, probe)
    return plan


def http_twin(page, plan):
    """The recorded output of the same file over HTTP, for an HTTPS page whose twin ran."""
    if page.scheme != "https":
        return None
    for other, _ in plan.pages_rows:
        if other.scheme == "http" and other.file == page.file:
            return plan.recorded[other.key][0]
    return None


def report(args, plan, harness, skipped, placement):
    lines = ["### Whole-run comparison", "",
             tables.opening(machine.describe_machine(), args, schedule.QUICK_SECONDS,
                            schedule.SLOW_SECONDS, placement), ""]
    busy = machine.busy_note()
    if busy:
        lines += [busy, ""]
    if skipped:
        lines += [f"HTTPS rows skipped: {skipped[0][1]}.", ""]
    results = []
    for page, rows in plan.pages_rows:
        recorded, probe = plan.recorded[page.key]
        results.append((page, rows, targets.verdicts(page, rows, probe, recorded,
                                                     http_twin(page, plan))))
    lines += ["#### Summary: the tool against its floors", ""]
    lines += tables.summary_table(results, skipped) + [""]
    summary = []
    for page, rows, verdicts in results:
        lines += tables.page_table(page, rows)
        lines += [""] + [f"- {v.line()}" for v in verdicts] + [""]
        summary += [f"- {page.title}: {v.line()}" for v in verdicts]
    summary += [f"- {page.title}: skipped ({reason})" for page, reason in skipped]
    lines += tables.harness_table(harness)
    lines += ["", "#### Targets", ""] + summary
    return "\n".join(lines) + "\n"


def main():
    args = parse_args()
    build = args.build.resolve()
    out_file = args.out or build / "bench" / "compare.txt"
    scratch = build / "bench" / "compare-scratch"
    stop_on_signals()
    if not args.no_install:
        install_packages()
    check_requirements()

    if scratch.exists():
        shutil.rmtree(scratch)
    scratch.mkdir(parents=True)
    pages_dir = scratch / "pages"
    count = build_corpus(pages_dir)
    log(f"corpus: {count} documentation pages concatenated, in {pages_dir}")
    pages = [p for p in all_pages() if p.key in args.wanted]
    for page in pages:
        page.size = (pages_dir / page.file).stat().st_size
    identity, bundle, https_note = prepare_tls(scratch, pages)
    placement = cpus.choose()
    log(f"placement: {placement.describe()}")

    nginx = Nginx(scratch / "nginx", pages_dir, identity, placement.rest)
    try:
        nginx.start(timeout=15)
        bases = {"http": f"http://127.0.0.1:{nginx.http_port}/",
                 "https": f"https://localhost:{nginx.https_port}/"}
        log(f"nginx: {bases['http']}, {bases['https']}")
        runner = Runner(scratch / "run", bundle, placement)
        if bundle is not None and not https_note:
            https_note = https_possible(runner, args.timeout)
        if https_note:
            log(f"HTTPS rows skipped: {https_note}")
        runnable = [p for p in pages if not (p.scheme == "https" and https_note)]
        skipped = [(p, https_note) for p in pages if p not in runnable]
        plan = plan_pages(runnable, build, scratch, runner, bases, args.timeout)
        harness = harness_rows(bundle is not None and not https_note, placement)
        schedule.measure([(Page("harness", "", ""), harness)] + plan.pages_rows, runner,
                         args.runs, args.quick_runs, args.timeout)
    finally:
        kill_active()
        nginx.stop()

    text = report(args, plan, harness, skipped, placement)
    out_file.parent.mkdir(parents=True, exist_ok=True)
    out_file.write_text(text)
    print(text, end="")
    log(f"table written to {out_file}")
