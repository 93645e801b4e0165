#!/usr/bin/env python3
"""The search page in a real browser: a library of two generated films is indexed and served on
loopback, headless Chromium opens the page, chooses a frame of one film and must see that film's
title and its preview playing, in English and in Russian (the browser's language and the switch).

    search_page.py --index PROGRAM --service PROGRAM --ffmpeg PROGRAM [--screenshots FOLDER]

--screenshots saves the page at a desktop and a phone width after each search.
"""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import hollowmere_service  # noqa: E402
from selenium import webdriver
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

FILMS = {
    # file name: (lavfi source, English title, Russian title)
    "Glass.Harbour.2012.mkv": ("testsrc2=size=320x180:rate=25,hue=h=50*t", "Glass Harbour", "Стеклянная гавань"),
    "Copper.Field.1999.mkv": ("mandelbrot=size=320x180:rate=25", "Copper Field", "Медное поле"),
}
WAIT_SECONDS = 20


def run(command):
    hollowmere_service.run(command, timeout=120)


def make_library(folder, options):
    films = os.path.join(folder, "films")
    os.makedirs(films)
    for name, (source, english, russian) in FILMS.items():
        run([options.ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", "6",
             "-c:v", "mpeg4", "-q:v", "3", os.path.join(films, name)])
        stem = os.path.splitext(name)[0]
        with open(os.path.join(films, stem + ".nfo"), "w", encoding="utf-8") as nfo:
            nfo.write(f"<movie><title>{english}</title><year>{stem[-4:]}</year></movie>")
        with open(os.path.join(films, stem + ".ru.nfo"), "w", encoding="utf-8") as nfo:
            nfo.write(f"<movie><title>{russian}</title></movie>")
    database = os.path.join(folder, "library.db")
    run([options.index, "--db", database, films])
    shot = os.path.join(folder, "shot.png")
    run([options.ffmpeg, "-v", "error", "-y", "-ss", "3.5", "-i", os.path.join(films, "Glass.Harbour.2012.mkv"),
         "-frames:v", "1", shot])
    return database, shot


def browser(language, chromedriver):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--autoplay-policy=no-user-gesture-required", f"--lang={language}", "--window-size=1280,900"):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    options.accept_insecure_certs = True  # the service's certificate is made for this run
    return webdriver.Chrome(options=options, service=DriverService(executable_path=chromedriver))


def first_title(driver):
    titles = driver.find_elements(By.CSS_SELECTOR, "#results .result .title")
    return titles[0].text if titles else None


def wait_for_title(driver, title):
    try:
        WebDriverWait(driver, WAIT_SECONDS).until(lambda d: first_title(d) == title)
    except Exception:
        status = driver.find_element(By.ID, "status").text
        raise AssertionError(f"expected the title {title!r}, the page shows {first_title(driver)!r}; "
                             f"status {status!r}")


def wait_for_playing_preview(driver):
    script = ("const v = document.querySelector('#results video');"
              "return v ? [v.paused, v.readyState, v.currentTime, v.muted, v.loop, v.videoWidth,"
              " v.error ? v.error.code : 0] : null;")
    state = None
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        state = driver.execute_script(script)
        if state and not state[0] and state[1] >= 3 and state[2] > 0.2:
            assert state[3] and state[4], f"the preview is not muted and looping: {state}"
            assert 0 < state[5] <= 640, f"the preview is {state[5]} px wide"
            return
        time.sleep(0.2)
    raise AssertionError(f"the preview did not play: [paused, readyState, currentTime, muted, loop, width, "
                         f"error] = {state}")


def screenshots(driver, folder, name):
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    for width, height, kind in ((1280, 900, "desktop"), (390, 1500, "phone")):
        driver.set_window_size(width, height)
        time.sleep(0.5)
        driver.save_screenshot(os.path.join(folder, f"search-page-{name}-{kind}.png"))
    driver.set_window_size(1280, 900)


def choose(driver, shot):
    driver.find_element(By.ID, "file").send_keys(shot)


def check_language(port, language, shot, options):
    driver = browser(language, options.chromedriver)
    try:
        driver.get(f"https://127.0.0.1:{port}/")
        english, russian = FILMS["Glass.Harbour.2012.mkv"][1:]
        heading = driver.find_element(By.ID, "search-heading").text
        choose(driver, shot)
        if language == "en":
            assert heading.startswith("Which film"), heading
            wait_for_title(driver, english)
            moment = driver.find_element(By.CSS_SELECTOR, "#results .moment").text
            assert "0:00:03" in moment, moment
            wait_for_playing_preview(driver)
            screenshots(driver, options.screenshots, "en")
            # The switch changes the page's texts and asks again for the films' own.
            driver.find_element(By.CSS_SELECTOR, "[data-language=ru]").click()
            wait_for_title(driver, russian)
            heading = driver.find_element(By.ID, "search-heading").text
            assert heading.startswith("Из какого"), heading
        else:
            assert heading.startswith("Из какого"), heading
            wait_for_title(driver, russian)
            wait_for_playing_preview(driver)
            screenshots(driver, options.screenshots, "ru")
            driver.find_element(By.CSS_SELECTOR, "[data-language=en]").click()
            wait_for_title(driver, english)
        print(f"{language}: the title and a playing preview")
    finally:
        driver.quit()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--index", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--ffmpeg", required=True)
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    parser.add_argument("--screenshots")
    options = parser.parse_args()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="hollowmere-browser-") as folder:
        database, shot = make_library(folder, options)
        service = hollowmere_service.Service(options.service, database, folder,
                                             ["--media-cache", os.path.join(folder, "scene-cache")],
                                             wait_seconds=WAIT_SECONDS)
        try:
            for language in ("en", "ru"):
                check_language(service.port, language, shot, options)
        except Exception:
            service.stop()
            with open(os.path.join(folder, "service.log")) as log:
                sys.stderr.write(log.read()[-3000:])
            raise
        service.stop()
    print(f"1 passed, 0 failed ({time.monotonic() - started:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
