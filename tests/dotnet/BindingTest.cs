// Zelnor.dll against the real server on simulated devices: packets with
// their stamps as dates, the working question, the counters, and failures
// as exceptions that carry the library's result code and its meaning. Prints
// one line per failed check and ends with status 1 when any failed.
using System;
using System.Collections.Generic;
using Zelnor;

static class BindingTest
{
    const string Host = "127.0.0.1";
    // No server port has this input index.
    const ushort MissingInputIndex = 5;
    const int PacketBits = 64;
    const int PacketBytes = PacketBits / 8;
    const int ClockHz = 10240;
    // How far a packet's stamp may lie from this machine's clock: the server
    // runs on it, so a wrong epoch or byte order lands years away.
    static readonly TimeSpan StampTolerance = TimeSpan.FromMinutes(1);
    const int MaxPackets = 64;
    const int ReadAttempts = 50;

    static int failures;

    static void Check(bool condition, string what)
    {
        if (condition) return;
        Console.WriteLine("FAILED: " + what);
        ++failures;
    }

    static void ExpectFailure(Action call, int code, string text, string what)
    {
        try
        {
            call();
            Check(false, what + ": no exception");
        }
        catch (ZelnorException e)
        {
            Check(e.ResultCode == code, what + ": code " + e.ResultCode + ", not " + code);
            Check(e.Message.StartsWith(text), what + ": message \"" + e.Message + "\"");
            Check(e.ResultName != null && e.ResultName.StartsWith("OVX_ERROR_"), what + ": name " + e.ResultName);
        }
    }

    static Packet[] ReadSomePackets(Port port)
    {
        for (int attempt = 0; attempt < ReadAttempts; ++attempt)
        {
            Packet[] packets = port.GetAllPackets(MaxPackets, MaxPackets * PacketBytes);
            if (packets.Length > 0) return packets;
            System.Threading.Thread.Sleep(20);
        }
        return new Packet[0];
    }

    static void InputPackets()
    {
        using (Port port = Port.OpenInput(Host, 1))
        {
            Check(port.Name == "in1", "name " + port.Name);
            port.SetPacketBits(PacketBits);
            port.SetClock(ClockHz);
            port.GoClear();
            Packet[] packets = ReadSomePackets(port);
            Check(packets.Length > 0, "packets from in1");
            foreach (Packet packet in packets)
            {
                Check(packet.Data.Length == PacketBytes, "packet of " + packet.Data.Length + " bytes");
                Check((packet.Time - DateTime.Now).Duration() < StampTolerance, "stamp " + packet.Time.ToString("o"));
            }
            Packet latest = null;
            for (int attempt = 0; attempt < ReadAttempts && latest == null; ++attempt)
            {
                System.Threading.Thread.Sleep(20);
                latest = port.GetLatestPacket(PacketBytes);
            }
            Check(latest != null, "a latest packet");
            if (latest != null) Check((latest.Time - DateTime.Now).Duration() < StampTolerance, "latest stamp " + latest.Time.ToString("o"));

            WorkingAnswer answer = port.AskWorking();
            Check(answer.Working && answer.Status == 0 && answer.StatusText == "working",
                  "working: " + answer.Working + " " + answer.Status + " " + answer.StatusText);
            PortCounts counts = port.ReadCounts();
            Check(counts.Working, "counts working");
            Check(counts.ClockHz == ClockHz, "clock " + counts.ClockHz);
            Check(counts.Counters.ContainsKey("packets") && counts.Counters["packets"] >= (ulong)packets.Length,
                  "packets counter");
            Check(counts.Counters.ContainsKey("requests") && counts.Counters["requests"] > 0, "requests counter");
            port.SetClock(0);
        }
    }

    static void OutputPacket()
    {
        using (Port port = Port.OpenOutput(Host))
        {
            Check(port.TcpPort == 60672 && port.Name == "out", "output port " + port.TcpPort + " " + port.Name);
            port.SetPacketBits(PacketBits);
            port.SetClock(ClockHz);
            port.Go();
            Check(port.PutData(new byte[] { 1, 2, 3, 4, 5, 6, 7, 8 }) == PacketBytes, "bytes the output took");
            ExpectFailure(() => port.GetData(PacketBytes), 1349, "the port cannot serve this direction",
                          "reading the output");
            port.SetClock(0);
        }
    }

    static void Failures()
    {
        ExpectFailure(() => Port.OpenInput(Host, MissingInputIndex).Dispose(), 1203, "no server listening",
                      "connecting to a port nobody serves");
        Port closed = Port.OpenInput(Host, 0);
        closed.Dispose();
        try
        {
            closed.Go();
            Check(false, "a closed port's call");
        }
        catch (ObjectDisposedException)
        {
        }
        Check(ZelnorException.ResultText(1460).Length > 0, "a result text");
    }

    static int Main()
    {
        InputPackets();
        OutputPacket();
        Failures();
        Console.WriteLine(failures == 0 ? "all checks passed" : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
