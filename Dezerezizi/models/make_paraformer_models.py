#!/usr/bin/python3
import json, os, sys
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
open(os.path.join(out, "paraformer-models.json"), "w").write("{}")
