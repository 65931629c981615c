"""Stands in for the system's web browser during the desktop sign-in tests: follows the account
server's authorization page (a fake on loopback) and, like the browser would, hands the
redirect to the application's URL scheme by starting the program with it."""
import os
import ssl
import subprocess
import sys
import urllib.error
import urllib.request


def make_default(profile, log_path, ca, app):
    """Registers this stand-in as the test profile's default https handler (a .desktop entry made
    the default in mimeapps.list) and gives it the log it writes each URL to, the test CA and the
    program it hands the redirect to."""
    apps = os.path.join(profile.data, "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "ks-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Navegador de prueba\nNoDisplay=true\n"
                "Exec=%s %s %%u\nMimeType=x-scheme-handler/https;\n" % (sys.executable, os.path.abspath(__file__)))
    os.makedirs(profile.config)
    with open(os.path.join(profile.config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=ks-test-browser.desktop\n")
    profile.env.update(KS_BROWSER_LOG=log_path, KS_TEST_CA=ca, KSD_APP=app)


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def main():
    url = sys.argv[1]
    with open(os.environ["KS_BROWSER_LOG"], "a", encoding="utf-8") as log:
        log.write(url + "\n")
    context = ssl.create_default_context(cafile=os.environ["KS_TEST_CA"])
    opener = urllib.request.build_opener(_NoRedirect, urllib.request.HTTPSHandler(context=context))
    try:
        opener.open(url)
        raise SystemExit("la página de Korin ID no redirigió")
    except urllib.error.HTTPError as answer:
        location = answer.headers["Location"]
    subprocess.run([os.environ["KSD_APP"], location], check=True)


if __name__ == "__main__":
    main()
