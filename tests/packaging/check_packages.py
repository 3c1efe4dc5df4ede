#!/usr/bin/env python3
"""Checks the two Debian packages as a user would get them.

Unpacks quillkey and quillkey-cloud into a fresh root (dpkg-deb -x, nothing is installed on the
machine), then checks that
  - every library the programs load resolves, comes from a package their Depends name (directly
    for the libraries they link, through the dependency closure for the rest), and that
    quillkey-cloud loads no Qt;
  - the Qt Quick modules the app's QML imports (and what those import in turn) come from packages
    the app's Depends name;
  - the desktop entry and the AppStream file validate, their icon exists in every size, the
    systemd unit starts the packaged binary, and the version is the same everywhere;
  - the unpacked programs run: quillkey-cli --version, quillkey-cloud --version and --help, and the
    app under Xvfb (private D-Bus session, unlocked gnome-keyring, fresh home) up to its home
    screen, with the WM_CLASS its desktop entry announces.

usage: check_packages.py --source REPO quillkey_X_amd64.deb quillkey-cloud_X_amd64.deb
"""
import argparse
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

QML_DIR = "/usr/lib/x86_64-linux-gnu/qt6/qml"
# Libraries the running app may map that no dependency names: libX11 opens libXcursor (which
# links libXrender) by itself when it is there, for cursor themes.
OPTIONAL_LOADS = {"libxcursor1", "libxrender1"}
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def run(args, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    kwargs.setdefault("timeout", 120)
    return subprocess.run(args, check=False, **kwargs)


# --- The package database of this machine ---------------------------------------------------------

def installed_packages():
    """name -> (depends groups, provides) of every installed package."""
    out = run(["dpkg-query", "-W", "-f", "${Package}\t${Status}\t${Depends}\t${Pre-Depends}\t${Provides}\n"]).stdout
    packages = {}
    for line in out.splitlines():
        name, status, depends, predepends, provides = (line.split("\t") + [""] * 5)[:5]
        if not status.endswith("installed") or "not-installed" in status:
            continue
        groups = parse_depends(", ".join(x for x in (depends, predepends) if x))
        packages[name] = (groups, [bare(p) for p in provides.split(",") if p.strip()])
    return packages


def bare(item):
    return re.sub(r"\s*\(.*?\)", "", item).strip().split(":")[0]


def parse_depends(text):
    """'a (>= 1) | b, c' -> [['a', 'b'], ['c']]"""
    return [[bare(alt) for alt in group.split("|")] for group in text.split(",") if group.strip()]


def closure(groups, packages):
    """Every installed package the dependency groups can reach (each installed alternative counts)."""
    providers = {}
    for name, (_, provides) in packages.items():
        for virtual in provides:
            providers.setdefault(virtual, []).append(name)
    reached = set()
    todo = [alt for group in groups for alt in group]
    while todo:
        name = todo.pop()
        for real in ([name] if name in packages else []) + providers.get(name, []):
            if real not in reached:
                reached.add(real)
                todo.extend(alt for group in packages[real][0] for alt in group)
    return reached


def file_owners():
    """path -> package, from dpkg's file lists (merged /usr: both spellings)."""
    owners = {}
    for listing in glob.glob("/var/lib/dpkg/info/*.list"):
        package = os.path.basename(listing)[: -len(".list")].split(":")[0]
        with open(listing, encoding="utf-8", errors="replace") as f:
            for path in f.read().splitlines():
                owners.setdefault(path, package)
    return owners


def owner_of(path, owners):
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/"):
            candidates.append(p[len("/usr"):])
        else:
            candidates.append("/usr" + p)
    for p in candidates:
        if p in owners:
            return owners[p]
    return None


# --- Checks ---------------------------------------------------------------------------------------

def deb_fields(deb):
    fields = {}
    for name in ("Package", "Version", "Depends", "Recommends"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    return fields


def needed_libraries(binary):
    out = run(["readelf", "-d", binary]).stdout
    return re.findall(r"\(NEEDED\).*\[(.+?)\]", out)


def ldd_libraries(binary):
    """soname -> resolved path (None when not found)."""
    resolved = {}
    for line in run(["ldd", binary]).stdout.splitlines():
        m = re.match(r"\s*(\S+) => (.+?) \(0x", line)
        # The dynamic loader is listed by its path alone ("/lib64/ld-linux-x86-64.so.2 (0x…)"); a
        # program that uses thread-local storage names it among its NEEDED libraries.
        loader = re.match(r"\s*(/\S+) \(0x", line)
        if m:
            resolved[m.group(1)] = m.group(2)
        elif loader:
            resolved[os.path.basename(loader.group(1))] = loader.group(1)
        elif "not found" in line:
            resolved[line.split()[0]] = None
    return resolved


def check_libraries(binary, deb, packages, owners):
    depends = parse_depends(deb["Depends"])
    direct = {alt for group in depends for alt in group}
    reach = closure(depends, packages)
    resolved = ldd_libraries(binary)
    name = os.path.basename(binary)
    if not resolved:
        fail(f"{name}: ldd lists no libraries")
    for soname, path in sorted(resolved.items()):
        if path is None:
            fail(f"{name}: {soname} does not resolve")
            continue
        owner = owner_of(path, owners)
        if owner is None:
            fail(f"{name}: {path} belongs to no package")
        elif owner not in reach:
            fail(f"{name}: {path} ({owner}) is outside what {deb['Package']} depends on")
    for soname in needed_libraries(binary):
        if soname not in resolved:
            fail(f"{name}: {soname} is needed but ldd does not list it")
            continue
        path = resolved[soname]
        if path is None:
            continue  # reported above
        owner = owner_of(path, owners)
        if owner is not None and owner not in direct:
            fail(f"{name}: links {soname} of {owner}, which {deb['Package']}'s Depends does not name")
    return resolved


def qml_modules_of_app(source):
    """The Qt modules the app's QML files import (not its own, which are compiled in)."""
    modules = set()
    for path in glob.glob(os.path.join(source, "src", "**", "*.qml"), recursive=True):
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"\s*import\s+([A-Za-z][\w.]*)", line)
                if m and not m.group(1).startswith("Quillkey"):
                    modules.add(m.group(1))
    return modules


def qml_closure(modules):
    """The system QML modules reachable through qmldir imports and the modules' own QML files."""
    def directory(module):
        return os.path.join(QML_DIR, *module.split("."))

    seen = set()
    todo = list(modules)
    while todo:
        module = todo.pop()
        qmldir = os.path.join(directory(module), "qmldir")
        if module in seen or not os.path.exists(qmldir):
            continue
        seen.add(module)
        with open(qmldir, encoding="utf-8") as f:
            for line in f:
                words = line.split()
                if words[:1] == ["optional"]:
                    words = words[1:]
                if len(words) >= 2 and words[0] in ("import", "depends"):
                    todo.append(words[1])
        for qml in glob.glob(os.path.join(directory(module), "**", "*.qml"), recursive=True):
            with open(qml, encoding="utf-8", errors="replace") as f:
                todo.extend(re.findall(r"^\s*import\s+([A-Za-z][\w.]*)", f.read(), re.M))
    return {m: os.path.join(directory(m), "qmldir") for m in seen}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def desktop_value(text, key):
    m = re.search(rf"^{key}=(.*)$", text, re.M)
    return m.group(1).strip() if m else None


def check_data_files(root, version):
    desktops = glob.glob(os.path.join(root, "usr/share/applications/*.desktop"))
    metainfos = glob.glob(os.path.join(root, "usr/share/metainfo/*.metainfo.xml"))
    if len(desktops) != 1 or len(metainfos) != 1:
        fail(f"expected one desktop entry and one AppStream file, found {desktops} {metainfos}")
        return None
    desktop, metainfo = desktops[0], metainfos[0]
    for args in (["desktop-file-validate", desktop], ["appstreamcli", "validate", "--no-net", metainfo]):
        result = run(args)
        if result.returncode != 0:
            fail(f"{' '.join(args[:-1])} failed:\n{result.stdout}{result.stderr}")
    with open(desktop, encoding="utf-8") as f:
        entry = f.read()
    app_id = os.path.basename(desktop)[: -len(".desktop")]
    with open(metainfo, encoding="utf-8") as f:
        meta = f.read()
    if f"<id>{app_id}</id>" not in meta or f'<launchable type="desktop-id">{app_id}.desktop<' not in meta:
        fail("AppStream id and launchable do not name the desktop entry")
    if f'<release version="{version}"' not in meta:
        fail(f"AppStream release is not {version}")
    exec_name = desktop_value(entry, "Exec").split()[0]
    if not os.access(os.path.join(root, "usr/bin", exec_name), os.X_OK):
        fail(f"desktop entry runs {exec_name}, which the package does not carry")
    icon = desktop_value(entry, "Icon")
    for size in (16, 24, 32, 48, 64, 128, 256, 512):
        path = os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/{icon}.png")
        if not os.path.exists(path) or png_size(path) != (size, size):
            fail(f"icon {icon} missing or of the wrong size at {size}x{size}")
    if not os.path.exists(os.path.join(root, f"usr/share/icons/hicolor/scalable/apps/{icon}.svg")):
        fail("scalable icon missing")
    if not os.path.exists(os.path.join(root, "usr/share/doc/quillkey/LICENSE.icons")):
        fail("the icon set's licence is not installed")
    return desktop_value(entry, "StartupWMClass")


def check_service_files(root):
    units = glob.glob(os.path.join(root, "usr/lib/systemd/system/quillkey-cloud.service")) + glob.glob(
        os.path.join(root, "lib/systemd/system/quillkey-cloud.service"))
    if len(units) != 1:
        fail("quillkey-cloud.service is not packaged")
        return
    with open(units[0], encoding="utf-8") as f:
        unit = f.read()
    for line in re.findall(r"^Exec\S*=(\S+)", unit, re.M):
        if not os.access(root + line, os.X_OK):
            fail(f"the unit runs {line}, which the package does not carry")
    if not glob.glob(os.path.join(root, "usr/share/doc/quillkey-cloud/examples/*.env.example")):
        fail("the service's example settings file is not packaged")


def check_versions(root, version, debs):
    for deb in debs.values():
        if not deb["Version"].startswith(version + "-"):
            fail(f"{deb['Package']} has version {deb['Version']}, the project {version}")
    for program, args, expected in (("quillkey", ["--version"], f"岚钥 {version} (build "),
                                    ("quillkey-cli", ["--version"], f"quillkey-cli {version} (build "),
                                    ("quillkey-cloud", ["--version"], f"quillkey-cloud {version} (build ")):
        result = run([os.path.join(root, "usr/bin", program)] + args, timeout=30)
        print(f"{program} {' '.join(args)}: {result.stdout.strip()}", flush=True)
        if result.returncode != 0 or not result.stdout.startswith(expected):
            fail(f"{program} --version printed {result.stdout!r} (exit {result.returncode})")
    result = run([os.path.join(root, "usr/bin/quillkey-cloud"), "--help"], timeout=30)
    if result.returncode != 0 or "serve" not in result.stdout:
        fail(f"quillkey-cloud --help failed (exit {result.returncode}): {result.stdout}{result.stderr}")


# --- The app under Xvfb ---------------------------------------------------------------------------

def wait_for(what, limit, probe):
    """Polls probe() until it returns something true, at most limit seconds."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.25)
    fail(f"{what}: not within {limit} s")
    return None


def run_app(root, source, work, wm_class, app_deb, packages, owners, keep_capture=None):
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    reference = os.path.join(source, "docs/screenshots/home-empty-1280x800.png")
    display_r, display_w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_w), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
                            pass_fds=(display_w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(display_w)
    app = None
    try:
        with os.fdopen(display_r) as f:
            display = ":" + f.readline().strip()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "QML", "DBUS_", "XDG_", "WAYLAND"))}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, DISPLAY=display, QT_QPA_PLATFORM="xcb", QML_IMPORT_TRACE="1",
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        log_path = os.path.join(work, "app.log")
        log = open(log_path, "w", encoding="utf-8")
        keyring = 'eval "$(printf "quillkey-test\\n" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null; '
        app = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", keyring + 'exec "$0"',
                                os.path.join(root, "usr/bin/quillkey")],
                               env=env, cwd=home, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

        def window():
            if app.poll() is not None:
                return "gone"
            out = run(["xdotool", "search", "--onlyvisible", "--class", wm_class or "quillkey"],
                      env=env, timeout=10).stdout.split()
            return out[0] if out else None

        wid = wait_for("the app's window", 60, window)
        if wid in (None, "gone"):
            if wid == "gone":
                fail("the app ended before showing a window")
            with open(log_path, encoding="utf-8", errors="replace") as f:
                print(f.read()[-4000:])
            return
        wm = run(["xprop", "-id", wid, "WM_CLASS"], env=env).stdout
        classes = re.findall(r'"([^"]*)"', wm)
        print(f"window {wid}: WM_CLASS {classes}", flush=True)
        if len(classes) != 2 or classes[1] != wm_class:
            fail(f"WM_CLASS is {classes}, the desktop entry's StartupWMClass {wm_class!r}")
        pid_line = run(["xprop", "-id", wid, "_NET_WM_PID"], env=env).stdout
        pid = int(re.search(r"= (\d+)", pid_line).group(1))

        # The home screen: the empty vault's list at the size of the reference screenshot. Both are
        # compared at a quarter of their size, where the font smoothing that differs between the
        # offscreen reference and Xvfb averages out: the home screen differs by a normalised RMSE of
        # about 0.007 there, a blank window or the start-up screens by 0.05 and more.
        run(["xdotool", "windowsize", wid, "1280", "800"], env=env)
        shot = os.path.join(work, "window.png")
        small_reference = os.path.join(work, "reference-small.png")
        small_shot = os.path.join(work, "window-small.png")
        run(["convert", reference, "-resize", "25%", small_reference])
        distance = [None]

        def home_shown():
            if run(["import", "-window", wid, shot], env=env, timeout=30).returncode != 0:
                return False
            run(["convert", shot, "-resize", "25%", small_shot])
            result = run(["compare", "-metric", "RMSE", small_shot, small_reference, "null:"], timeout=30)
            m = re.search(r"\(([0-9.e-]+)\)", result.stderr)
            if not m:
                return False
            distance[0] = float(m.group(1))
            return distance[0] < 0.02

        shown = wait_for("the home screen", 60, home_shown)
        print(f"home screen: {'shown' if shown else 'not shown'}, normalised RMSE {distance[0]} from "
              f"{os.path.relpath(reference, source)}", flush=True)
        if not shown or keep_capture:
            kept = keep_capture or os.path.join(tempfile.gettempdir(), "quillkey-package-window.png")
            shutil.copy(shot, kept)
            print(f"last capture kept at {kept}")

        # What the running app loaded: libraries and QML modules from declared packages only.
        reach = closure(parse_depends(app_deb["Depends"]), packages) | OPTIONAL_LOADS
        with open(f"/proc/{pid}/maps", encoding="utf-8") as f:
            mapped = {line.split()[-1] for line in f if ".so" in line and "/" in line}
        print(f"the running app mapped {len(mapped)} libraries", flush=True)
        for path in sorted(mapped):
            if path.startswith(root):
                continue
            owner = owner_of(path, owners)
            if owner is None or owner not in reach:
                fail(f"the running app loaded {path} ({owner}), outside what quillkey depends on")
    finally:
        if app is not None:
            try:
                os.killpg(app.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                app.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(app.pid, signal.SIGKILL)
                app.wait()
        xvfb.terminate()
        xvfb.wait(timeout=20)
    with open(log_path, encoding="utf-8", errors="replace") as f:
        trace = f.read()
    found = set(re.findall(r'qmldir found at "([^"]+)"', trace)) | set(re.findall(r'loaded "(/[^"]+/qmldir)"', trace))
    if not found:
        fail("the app's QML import trace names no module directory")
    declared = {alt for group in parse_depends(app_deb["Depends"]) for alt in group}
    for qmldir in sorted(found):
        owner = owner_of(qmldir, owners)
        if owner not in declared:
            fail(f"the app imported {qmldir} ({owner}), which quillkey's Depends does not name")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--no-app", action="store_true", help="skip starting the app under Xvfb")
    parser.add_argument("--keep-capture", metavar="PNG", help="keep the last capture of the app's window here")
    parser.add_argument("debs", nargs=2)
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(quillkey VERSION (\S+)", f.read()).group(1)

    debs = {}
    for path in args.debs:
        fields = deb_fields(path)
        debs[fields["Package"]] = dict(fields, path=path)
    if set(debs) != {"quillkey", "quillkey-cloud"}:
        sys.exit(f"expected the packages quillkey and quillkey-cloud, got {sorted(debs)}")
    for deb in debs.values():
        print(f"{deb['Package']} {deb['Version']}\n  Depends: {deb['Depends']}", flush=True)

    packages = installed_packages()
    owners = file_owners()
    with tempfile.TemporaryDirectory(prefix="quillkey-packages-") as work:
        root = os.path.join(work, "root")
        for deb in debs.values():
            result = run(["dpkg-deb", "-x", deb["path"], root])
            if result.returncode != 0:
                sys.exit(f"dpkg-deb -x {deb['path']}: {result.stderr}")
        contents = {name: run(["dpkg-deb", "-c", deb["path"]]).stdout for name, deb in debs.items()}
        if "usr/bin/quillkey-cloud" in contents["quillkey"] or "/usr/bin/quillkey\n" in contents["quillkey-cloud"]:
            fail("the app and the service are not in packages of their own")

        for program in ("quillkey", "quillkey-cli"):
            check_libraries(os.path.join(root, "usr/bin", program), debs["quillkey"], packages, owners)
        cloud_libs = check_libraries(os.path.join(root, "usr/bin/quillkey-cloud"), debs["quillkey-cloud"], packages,
                                     owners)
        qt = sorted(path for path in cloud_libs.values() if path and re.search(r"libQt\d|libqt", path, re.I))
        if qt:
            fail(f"quillkey-cloud loads Qt: {qt}")

        declared = {alt for group in parse_depends(debs["quillkey"]["Depends"]) for alt in group}
        imports = qml_modules_of_app(source)
        for module, qmldir in sorted(qml_closure(imports).items()):
            owner = owner_of(qmldir, owners)
            if owner not in declared:
                fail(f"QML module {module} ({owner}) is imported but not in quillkey's Depends")

        wm_class = check_data_files(root, version)
        check_service_files(root)
        check_versions(root, version, debs)
        if not args.no_app:
            run_app(root, source, work, wm_class, debs["quillkey"], packages, owners, args.keep_capture)

    if failures:
        print(f"\n{len(failures)} packaging check(s) failed")
        return 1
    print("\npackages: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
