"""Stands in for the system's web browser during the desktop sign-in test: follows the account
server's authorization page (a fake on loopback) and, like the browser would, hands the
redirect to the application's URL scheme by starting the program with it."""
import os
import ssl
import subprocess
import sys
import urllib.error
import urllib.request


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
