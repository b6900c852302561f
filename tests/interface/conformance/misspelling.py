"""The misspelling the session dialogues' generators share."""


def misspell(rng, w, letters):
    """`w` with one letter replaced, dropped or doubled at a random place after the first; a
    word of fewer than four letters as it is."""
    if len(w) < 4:
        return w
    w = list(w)
    i = rng.randrange(1, len(w))
    kind = rng.randrange(3)
    if kind == 0:
        w[i] = rng.choice(letters)
    elif kind == 1:
        del w[i]
    else:
        w.insert(i, w[i])
    return "".join(w)
