"""The first failure of a part: it ends every other part's programs at once, and a failure
while the programs start ends and waits for all of them, so that nothing still writes in
the work folder as it goes. Over real processes."""
import children
from ending import Ending
from verdict import Source


def sleepers(ending, sources):
    programs = {}
    for source in sources:
        child = children.start(["sleep", "60"])
        ending.add(source, child)
        programs[source] = child
    return programs


def test_the_first_part_to_fail_ends_the_others_and_not_its_own():
    ending = Ending(2)
    first, second, sound = Source("range", 0), Source("range", 1), Source("sound")
    programs = sleepers(ending, [first, second, sound])
    ending.fail(second)
    ending.fail(first)      # the first failure stays the cause
    assert ending.first_failed == second
    assert children.wait(programs[first]) != 0 and children.wait(programs[sound]) != 0
    assert programs[second].poll() is None
    # A program started after the failure, by another part, ends at once.
    late = sleepers(ending, [Source("gif")])[Source("gif")]
    assert children.wait(late) != 0
    children.kill(programs[second])
    children.wait(programs[second])


def test_a_failure_at_the_start_ends_and_waits_for_every_program_started():
    ending = Ending(2)
    programs = sleepers(ending, [Source("range", 0), Source("range", 1), Source("sound")])
    ending.end_everything(Source("start"))
    assert [child.returncode for child in programs.values() if child.returncode is None] == []
