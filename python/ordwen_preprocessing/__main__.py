"""``python -m ordwen_preprocessing``: the ``ordwen-preprocess`` command line."""
from ordwen_preprocessing.cli import main

if __name__ == "__main__":
    raise SystemExit(main())
