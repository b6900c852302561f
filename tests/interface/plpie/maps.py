"""Compiled maps by recipe, the same config calls as the kernel oracle makes for the name."""
from plpie import tera

RECIPES = {
    "default": [],
    "upper": [["set_tokens"], ["map_upper"]],
    "deaccent": [["set_tokens"], ["deaccentuate"], ["expand_umlauts"]],
    "globs": [["set_tokens"], ["map_lower"], ["map_glob_chars"]],
    # The debug map's own recipe: the oracle builds it, the face hands out its one map. The "-"
    # stands last, where the kernel reads it as itself rather than as a range.
    "debug": [["set_tokens"], ["map_upper"], ["deaccentuate"], ["set_map", " ", ".;/'-"]],
}


def compiled(name):
    if name == "debug":
        return tera.TeraMap.get_debug_map()
    config = tera.TeraMapConfig()
    for step in RECIPES[name]:
        getattr(config, step[0])(*step[1:])
    return config.compile()


def oracle_args(name):
    return {"map": name, "recipe": RECIPES[name]}
