using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Zelnor
{
    // A call of the client library that did not succeed: its result code, the
    // code's name in KavZelnor.h and its meaning, as the extension library
    // gives them.
    public class ZelnorException : Exception
    {
        public ZelnorException(int resultCode, int lastError)
            : base(Describe(resultCode))
        {
            ResultCode = resultCode;
            ResultName = NativeMethods.Text(NativeMethods.ResultName(resultCode));
            LastError = lastError;
        }

        // The OVX_ERROR_ code the call returned.
        public int ResultCode { get; private set; }

        // Its name ("OVX_ERROR_TIMEOUT"); null for a code the library does not give.
        public string ResultName { get; private set; }

        // The calling thread's last-error value after the call: the device
        // status after OVX_ERROR_BAD_NET_RESP.
        public int LastError { get; private set; }

        // What the code means, in a few words.
        public static string ResultText(int resultCode)
        {
            int length = NativeMethods.ResultText(resultCode, null, 0);
            byte[] buffer = new byte[length + 1];
            NativeMethods.ResultText(resultCode, buffer, (uint)buffer.Length);
            return Encoding.UTF8.GetString(buffer, 0, length);
        }

        private static string Describe(int resultCode)
        {
            return ResultText(resultCode) + " (result code " + resultCode + ")";
        }

        // Raises the exception for a result code other than success.
        internal static void Check(int resultCode)
        {
            if (resultCode != 0) throw new ZelnorException(resultCode, Marshal.GetLastWin32Error());
        }
    }
}
