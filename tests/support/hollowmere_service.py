"""What the Python tests and benches share to run hollowmere-service on loopback: a
certificate made for the run, the service started on free ports (read from its log) and
stopped, and subprocess runs that fail loudly.

    sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
    import hollowmere_service

    hollowmere_service.make_certificate(folder)
    service = hollowmere_service.Service(hollowmere_service.program(build), database, folder,
                                         ["--media-cache", os.path.join(folder, "scene-cache")])
    ... service.https_port, service.http_port, service.cafile, service.context() ...
    service.stop()

Used by bench/http/preview.py, bench/reliability and tests/service/browser/search_page.py.
"""
import json
import os
import re
import ssl
import subprocess
import time


def run(command, timeout=None, **kwargs):
    """Runs a command, its output kept for the error when it fails."""
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                          **kwargs)


def program(build, name="hollowmere-service"):
    """A program of a build folder: hollowmere-service or hollowmere-index."""
    return os.path.join(build, "service", name)


def make_certificate(folder, days=2):
    """A self-signed certificate for localhost and 127.0.0.1 as cert.pem and key.pem in folder."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", cert, "-days", str(days), "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"])
    return cert, key


class Service:
    """hollowmere-service on 127.0.0.1 with the certificate in folder (made when missing), its
    log in folder/service.log, on ports the system picks."""

    def __init__(self, service_program, database, folder, extra=(), wait_seconds=30):
        self.cafile = os.path.join(folder, "cert.pem")
        key = os.path.join(folder, "key.pem")
        if not (os.path.exists(self.cafile) and os.path.exists(key)):
            make_certificate(folder)
        self.log = open(os.path.join(folder, "service.log"), "w+")
        self.process = subprocess.Popen(
            [service_program, "--db", database, "--cert", self.cafile, "--key", key, "--https-port", "0",
             "--http-port", "0", "--bind", "127.0.0.1"] + list(extra),
            stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + wait_seconds
        while time.monotonic() < deadline and self.process.poll() is None:
            self.log.seek(0)
            match = re.search(r'"https_port":(\d+),"http_port":(\d+)', self.log.read())
            if match:
                self.https_port, self.http_port = int(match.group(1)), int(match.group(2))
                self.port = self.https_port
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("the service did not start")

    def context(self):
        """A TLS context that trusts this run's certificate only."""
        return ssl.create_default_context(cafile=self.cafile)

    def log_text(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def find_times(self):
        """Server-side milliseconds of every find logged so far."""
        times = []
        for line in self.log_text().splitlines():
            if '"path":"/v4/en/find.php"' in line and '"ms":' in line:
                times.append(json.loads(line)["ms"])
        return times

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)
