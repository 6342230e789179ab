"""scripts/run's driver as it starts (preview.py as the main program, with the arguments
given), on the stand-in player of test_split.py in place of Wine: the driver's own
standard streams, natively."""
import runpy
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE.parents[1]), str(HERE)]

import session  # noqa: E402
from test_split import Session  # noqa: E402

session.Session = Session
runpy.run_path(str(HERE.parents[1] / "preview.py"), run_name="__main__")
