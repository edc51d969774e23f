"""Python's json module as the peer of the JSON reader tests.

usage: json_oracle.py cases OUT FILE.js...   the suite's cases, one per line:
           name <TAB> input as hex <TAB> 1 or 0 (Python accepts) <TAB> Python's tree
       json_oracle.py tree IN OUT           Python's tree of one file, or "-" when it refuses

Trees are written in one canonical form that the C++ test writes too: n, t, f; numbers as
d and '%.17g'; strings as s, the UTF-8 bytes in hex (lone surrogates in their three-byte
form) and ';'; arrays [ ... ]; objects { key value ... }."""
import json
import sys


def reject_constant(name):
    raise ValueError("constant " + name)


class Members(list):
    """An object's (key, value) pairs in file order, told apart from an array."""


def canonical(v):
    if v is None:
        return "n"
    if v is True:
        return "t"
    if v is False:
        return "f"
    if isinstance(v, float):
        return "d" + ("%.17g" % v)
    if isinstance(v, str):
        return "s" + v.encode("utf-8", "surrogatepass").hex() + ";"
    if isinstance(v, Members):
        return "{" + "".join(canonical(k) + canonical(x) for k, x in v) + "}"
    return "[" + "".join(canonical(x) for x in v) + "]"


def tree_or_none(data):
    try:
        # floats for every number: big integers round as a double does, -0 keeps its sign
        v = json.loads(data, object_pairs_hook=Members, parse_constant=reject_constant,
                       parse_int=float)
        return canonical(v)
    except Exception:  # noqa: BLE001 - any refusal, recursion limits included
        return None


def load_suite(path):
    text = open(path, encoding="utf-8").read()
    return json.loads(text[text.index("["):].rstrip().rstrip(";"))


def main():
    if sys.argv[1] == "cases":
        with open(sys.argv[2], "w") as out:
            for path in sys.argv[3:]:
                for case in load_suite(path):
                    data = case["input"].encode("utf-8", "surrogatepass")
                    tree = tree_or_none(data)
                    out.write("%s\t%s\t%d\t%s\n" % (case["name"], data.hex(),
                                                    tree is not None, tree or ""))
    else:
        tree = tree_or_none(open(sys.argv[2], "rb").read())
        open(sys.argv[3], "w").write(tree if tree is not None else "-")


if __name__ == "__main__":
    main()
