"""The driver's modules import one another by name, as when driver/preview.py runs."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
