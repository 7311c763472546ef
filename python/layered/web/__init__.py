"""A local web calculator: the package's analysis, plots and backcalculation
behind a JSON API and one browser page.

FastAPI (with uvicorn as the server) is used because it validates request
bodies against typed schemas, so a malformed request is refused with a 422
naming the field before any work is done, and uvicorn stops cleanly on
Ctrl-C. The page is plain HTML and JavaScript with no library: its figures
are the package's own matplotlib plots, drawn on the server as SVG, so the
page works offline and shows exactly what ``layered.plot`` draws.

>>> from layered.web import create_app
>>> app = create_app()            # an ASGI application; serve() runs it
"""

from .app import LIMITS, create_app, serve

__all__ = ["create_app", "serve", "LIMITS"]
