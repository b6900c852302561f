"""A standalone Spark cluster on this machine's loopback interface: one master and N workers,
each its own Java process from the installed pyspark (it carries Spark's jars), bound to
127.0.0.1 only, with every port picked by the system. `with LoopbackCluster(2) as c:` gives
`c.url` (spark://127.0.0.1:<port>) for a SparkSession's master; leaving the block stops every
process, also when the block raised. A process that outlives its parent is killed by the system
(each is started with a parent-death signal), so a killed test leaves no cluster behind. The
start's limit (600 s) only guards against a hang, far above what the JVMs need on two busy cores.
"""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

_PR_SET_PDEATHSIG = 1
# The clusters running in this process, for `kill_all`.
_running: list["LoopbackCluster"] = []


def _die_with_parent() -> None:
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    os.setpgrp()  # its own group: stopping it reaches the JVMs it starts (the executors)


def spark_home() -> str:
    import pyspark
    return os.path.dirname(pyspark.__file__)


def java_home() -> str | None:
    """JAVA_HOME when it holds a java, else the machine's JDK 17; None without either."""
    for home in (os.environ.get("JAVA_HOME"), "/usr/lib/jvm/java-17-openjdk-amd64"):
        if home and os.access(os.path.join(home, "bin", "java"), os.X_OK):
            return home
    return None


class LoopbackCluster:
    def __init__(self, workers: int = 2, cores: int = 1, memory: str = "1g",
                 start_timeout: float = 600.0, env: dict[str, str] | None = None):
        self.workers, self.cores, self.memory = workers, cores, memory
        self.start_timeout = start_timeout
        self.extra_env = env or {}
        self.url: str | None = None
        self.procs: list[subprocess.Popen] = []
        self.folder: str | None = None

    def _env(self) -> dict[str, str]:
        home = java_home()
        if home is None:
            raise RuntimeError("no Java: set JAVA_HOME or install JDK 17")
        env = dict(os.environ, JAVA_HOME=home, SPARK_HOME=spark_home(),
                   SPARK_LOCAL_IP="127.0.0.1", SPARK_LOCAL_HOSTNAME="127.0.0.1",
                   SPARK_LOCAL_DIRS=os.path.join(self.folder, "local"),
                   SPARK_WORKER_DIR=os.path.join(self.folder, "work"),
                   SPARK_LOG_DIR=os.path.join(self.folder, "logs"),
                   SPARK_NO_DAEMONIZE="1",
                   SPARK_DAEMON_JAVA_OPTS="-XX:TieredStopAtLevel=1 -XX:+UseSerialGC",
                   SPARK_DAEMON_MEMORY="256m")
        env.update(self.extra_env)
        return env

    def _start(self, name: str, args: list[str]) -> tuple[subprocess.Popen, str]:
        log = os.path.join(self.folder, name + ".log")
        with open(log, "wb") as out:
            proc = subprocess.Popen([os.path.join(spark_home(), "bin", "spark-class")] + args,
                                    stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    env=self._env(), preexec_fn=_die_with_parent)
        self.procs.append(proc)
        return proc, log

    def _wait_for(self, proc: subprocess.Popen, log: str, pattern: str, deadline: float) -> str:
        while time.monotonic() < deadline:
            with open(log, errors="replace") as f:
                m = re.search(pattern, f.read())
            if m:
                return m.group(1) if m.groups() else m.group(0)
            if proc.poll() is not None:
                break
            time.sleep(0.2)
        with open(log, errors="replace") as f:
            tail = f.read()[-3000:]
        raise RuntimeError("%s did not start (%s); its log ends:\n%s"
                           % (os.path.basename(log), "exited" if proc.poll() is not None
                              else "timed out", tail))

    def __enter__(self) -> "LoopbackCluster":
        self.folder = tempfile.mkdtemp(prefix="pl_spark_cluster_")
        _running.append(self)
        try:
            deadline = time.monotonic() + self.start_timeout
            master, log = self._start("master", [
                "org.apache.spark.deploy.master.Master", "--host", "127.0.0.1", "--port", "0",
                "--webui-port", "0"])
            self.url = self._wait_for(master, log, r"Starting Spark master at (spark://\S+)",
                                      deadline)
            started = [self._start("worker-%d" % i, [
                "org.apache.spark.deploy.worker.Worker", "--host", "127.0.0.1", "--port", "0",
                "--webui-port", "0", "--cores", str(self.cores), "--memory", self.memory,
                self.url]) for i in range(self.workers)]
            for proc, log in started:
                self._wait_for(proc, log, r"Successfully registered with master", deadline)
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def stop(self) -> None:
        """Every process of the cluster ended: asked first, then killed with its group."""
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 10
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(proc.pid, signal.SIGKILL)  # the group's stragglers too
            except ProcessLookupError:
                pass
            proc.wait()
        self.procs = []
        if self in _running:
            _running.remove(self)
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


def kill_all() -> None:
    """Every process of every cluster of this process killed at once, with the executors their
    workers started (for a watchdog that must end the program now)."""
    for cluster in list(_running):
        for proc in cluster.procs:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
